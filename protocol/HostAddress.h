#pragma once
// Turning the host text typed by the user into the server's IPv4 address. The lookup of a name is
// passed in (HostLookup.h has the system's), so this part asks nobody.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A looked-up name: IPv4 address in network byte order, or raises (ESocketError 11001
// "Host not found." for an unknown name).
using NameLookup = std::function<std::uint32_t(const std::string& name)>;

// The numeric forms: a.b.c.d with each part 0..255, and the shortened a.b.c (c up to 65535),
// a.b (b up to 16777215) and a (up to 4294967295); decimal digits only. Network byte order.
std::optional<std::uint32_t> ParseNumericAddress(std::string_view text);

// LOCALHOST in any case is 127.0.0.1, a numeric form is itself, anything else (the empty text
// too) is looked up by name on every call: nothing is cached.
std::uint32_t ResolveHost(const std::string& text, const NameLookup& lookup);
