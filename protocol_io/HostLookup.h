#pragma once
// The system's resolver, for ResolveHost: it may ask the network, so it lives apart from the wire.

#include <cstdint>
#include <string>

// The first IPv4 address the resolver returns for name, in network byte order. Throws
// ESocketError (11001 "Host not found." for an unknown name).
std::uint32_t LookUpHostName(const std::string& name);
