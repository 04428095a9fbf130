#include "net/SocketError.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace {

struct CodeAndText {
    int code;
    const char* text;
};

CodeAndText FromErrno(int error)
{
    switch (error) {
    case EINTR: return {10004, "Interrupted system call."};
    case EBADF: return {10009, "Bad file number."};
    case EACCES:
    case EPERM: return {10013, "Access denied."};
    case EFAULT: return {10014, "Buffer fault."};
    case EINVAL: return {10022, "Invalid argument."};
    case EMFILE:
    case ENFILE: return {10024, "Too many open files."};
    case EAGAIN: return {10035, "Operation would block."};
    case EDESTADDRREQ: return {10039, "Destination address required."};
    case EAFNOSUPPORT: return {10047, "Address family not supported by protocol family."};
    case EADDRINUSE: return {10048, "Address already in use."};
    case EADDRNOTAVAIL: return {10049, "Cannot assign requested address."};
    case ENETDOWN: return {10050, "Network is down."};
    case ENETUNREACH: return {10051, "Network is unreachable."};
    case ECONNRESET: return {10054, "Connection reset by peer."};
    case ENOBUFS:
    case ENOMEM: return {10055, "No buffer space available."};
    case ECONNREFUSED: return {10061, "Connection refused."};
    case EHOSTDOWN: return {10064, "Host is down."};
    case EHOSTUNREACH: return {10065, "No route to host."};
    default: return {error, std::strerror(error)};
    }
}

} // namespace

ESocketError::ESocketError(int code, const std::string& text)
    : EClientError("Socket Error # " + std::to_string(code) + "\r\n" + text), code_(code)
{
}

void ThrowSocketError(int error)
{
    if (error == EMSGSIZE)
        throw EClientError("Package Size Too Big.");
    const CodeAndText mapped = FromErrno(error);
    throw ESocketError(mapped.code, mapped.text);
}

void ThrowResolverError(int resolverCode)
{
    switch (resolverCode) {
    case EAI_NONAME: throw ESocketError(HostNotFoundCode, "Host not found.");
    case EAI_AGAIN: throw ESocketError(11002, "Non-authoritative host not found.");
    case EAI_FAIL: throw ESocketError(11003, "This is a non-recoverable error.");
    case EAI_NODATA:
    case EAI_ADDRFAMILY: throw ESocketError(11004, "Valid name, no data record of requested type.");
    case EAI_MEMORY: ThrowSocketError(ENOMEM);
    case EAI_SYSTEM: ThrowSocketError(errno);
    default: throw ESocketError(resolverCode, gai_strerror(resolverCode));
    }
}
