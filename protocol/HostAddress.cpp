#include "HostAddress.h"

#include <arpa/inet.h>
#include <array>
#include <strings.h>

std::optional<std::uint32_t> ParseNumericAddress(std::string_view text)
{
    std::array<std::uint64_t, 4> parts{};
    std::size_t count = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0 || count == 3)
                return std::nullopt;
            ++count;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 10) // more than any part can hold, and keeps the sum from overflowing
                return std::nullopt;
            parts[count] = parts[count] * 10 + static_cast<std::uint64_t>(c - '0');
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0)
        return std::nullopt;
    ++count;

    // The last part fills every byte the leading parts leave.
    const std::uint64_t lastLimit = count == 1 ? 0xFFFFFFFFu : (1ull << (8 * (5 - count))) - 1;
    // Built in host order and swapped at the end: 10.1.258 has count 3 and a last limit of 65535,
    // and gives 10.1.1.2.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 255)
            return std::nullopt;
        value |= parts[i] << (24 - 8 * i);
    }
    if (parts[count - 1] > lastLimit)
        return std::nullopt;
    value |= parts[count - 1];
    return htonl(static_cast<std::uint32_t>(value));
}

std::uint32_t ResolveHost(const std::string& text, const NameLookup& lookup)
{
    // strcasecmp stops at the first NUL, so the size test keeps text that continues after an
    // embedded NUL from matching.
    if (strcasecmp(text.c_str(), "LOCALHOST") == 0 && text.size() == 9)
        return htonl(INADDR_LOOPBACK);
    if (const auto numeric = ParseNumericAddress(text))
        return *numeric;
    return lookup(text);
}
