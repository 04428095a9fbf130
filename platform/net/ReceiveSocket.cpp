#include "net/ReceiveSocket.h"

std::unique_ptr<UdpSocket> BindReceiveSocket(std::uint32_t address, std::uint16_t port)
{
    auto socket = std::make_unique<UdpSocket>();
    socket->Bind(address, port);
    socket->SetBroadcast(false);
    socket->RequestReceiveBuffer(ReceiveSocketBufferBytes);
    return socket;
}
