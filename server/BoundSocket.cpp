#include "BoundSocket.h"

#include "net/SocketError.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Room for several whole frames: the server reads between its sends, and a client's burst must
// not overflow the default buffer meanwhile.
constexpr int ReceiveBufferBytes = 4 << 20;

} // namespace

std::unique_ptr<UdpSocket> BindServerSocket(std::uint32_t address, std::uint16_t port)
{
    auto socket = std::make_unique<UdpSocket>();
    if (address == 0) {
        socket->BindAnyAddress(port);
    } else {
        // UdpSocket binds only the wildcard address; a chosen one is bound here, on its descriptor.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = address;
        local.sin_port = htons(port);
        if (bind(socket->Descriptor(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            if (errno == EADDRINUSE)
                throw EClientError("Could not bind socket. Address and port are already in use.");
            ThrowSocketError(errno);
        }
    }
    socket->SetBroadcast(false);
    socket->RequestReceiveBuffer(ReceiveBufferBytes);
    return socket;
}
