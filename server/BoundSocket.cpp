#include "BoundSocket.h"

namespace {

// Room for several whole frames: the server reads between its sends, and a client's burst must
// not overflow the default buffer meanwhile.
constexpr int ReceiveBufferBytes = 4 << 20;

} // namespace

std::unique_ptr<UdpSocket> BindServerSocket(std::uint32_t address, std::uint16_t port)
{
    auto socket = std::make_unique<UdpSocket>();
    socket->Bind(address, port);
    socket->SetBroadcast(false);
    socket->RequestReceiveBuffer(ReceiveBufferBytes);
    return socket;
}
