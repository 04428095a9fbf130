/*
 * Converts between fuzz input bytes and lists of datagrams. Both directions share one header
 * layout, so parsing a written script gives the same datagrams back.
 */
#include "DatagramScript.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::uint16_t OtherSourceBit = 0x8000;

} // namespace

std::vector<ScriptedDatagram> ParseDatagramScript(std::span<const std::uint8_t> input)
{
    // A single byte left at the end cannot hold a header and is dropped.
    std::vector<ScriptedDatagram> datagrams;
    std::size_t at = 0;
    while (at + 2 <= input.size()) {
        const auto header = static_cast<std::uint16_t>(input[at] | input[at + 1] << 8);
        at += 2;
        // The modulo folds every 15-bit value into 0 to 9000, so 9001 becomes 0 and 9005 becomes
        // 4. The clamp to what is left keeps the slice below inside the input.
        const std::size_t length = std::min<std::size_t>((header & ~OtherSourceBit) % (MaxScriptedDatagram + 1),
                                                         input.size() - at);
        datagrams.push_back({(header & OtherSourceBit) == 0,
                             {input.begin() + static_cast<std::ptrdiff_t>(at),
                              input.begin() + static_cast<std::ptrdiff_t>(at + length)}});
        at += length;
    }
    return datagrams;
}

std::vector<std::uint8_t> WriteDatagramScript(const std::vector<ScriptedDatagram>& datagrams)
{
    std::vector<std::uint8_t> script;
    for (const ScriptedDatagram& datagram : datagrams) {
        // A longer datagram would come back shortened by the parser's modulo, so it is refused.
        if (datagram.Bytes.size() > MaxScriptedDatagram)
            throw std::invalid_argument("a scripted datagram is longer than " + std::to_string(MaxScriptedDatagram) +
                                        " bytes");
        const auto header = static_cast<std::uint16_t>(datagram.Bytes.size() | (datagram.FromServer ? 0 : OtherSourceBit));
        script.push_back(static_cast<std::uint8_t>(header));
        script.push_back(static_cast<std::uint8_t>(header >> 8));
        script.insert(script.end(), datagram.Bytes.begin(), datagram.Bytes.end());
    }
    return script;
}
