#pragma once
// Socket failures, reported with the codes and texts users of the original program know:
// "Socket Error # <code>\r\n<text>", the system's errno mapped to its Windows Sockets number.

#include "Errors.h"

#include <string>

class ESocketError : public EClientError {
public:
    ESocketError(int code, const std::string& text);
    int Code() const noexcept { return code_; }

private:
    int code_;
};

// Host-name lookup that found nothing.
inline constexpr int HostNotFoundCode = 11001;

// Throws the error for errno value `error`. EMSGSIZE is "Package Size Too Big.".
[[noreturn]] void ThrowSocketError(int error);

// Throws the error for a getaddrinfo result code (EAI_*); EAI_SYSTEM uses errno.
[[noreturn]] void ThrowResolverError(int resolverCode);
