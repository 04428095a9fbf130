// Prints what UnderEmulation() says in this process: the emulation check's own test runs it as it
// is and through an emulator.
#include "Emulation.h"

#include <cstdio>

int main()
{
    const auto reason = UnderEmulation();
    std::puts(reason ? reason->c_str() : "not emulated");
    return 0;
}
