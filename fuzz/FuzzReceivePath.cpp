// Fuzz target: any byte string, split into datagrams from the server's address or another one,
// goes through recognition, reassembly, ShowFrame and the paint that decodes the frame.

#include "DatagramScript.h"
#include "ReceivePath.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ReceivePath path;
    for (const ScriptedDatagram& datagram : ParseDatagramScript({data, size}))
        path.Receive(datagram);
    return 0;
}
