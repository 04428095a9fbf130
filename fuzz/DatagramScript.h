#pragma once
// How a fuzz input becomes a sequence of received datagrams, and back.
//
// The input is a run of records, each
//   2 bytes  little-endian: bit 15 set = from another address than the server's,
//            bits 0..14 modulo (MaxScriptedDatagram + 1) = the datagram's length
//   length   the datagram's bytes (fewer when the input ends first)
// so any byte string is a valid script, and a mutation of a length or a source bit stays local.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Longer than the endpoint's 8192-byte buffer, so recognition also sees what a socket would cut.
inline constexpr std::size_t MaxScriptedDatagram = 9000;

struct ScriptedDatagram {
    bool FromServer = true;
    std::vector<std::uint8_t> Bytes;
};

std::vector<ScriptedDatagram> ParseDatagramScript(std::span<const std::uint8_t> input);

// The script whose parse gives exactly these datagrams (each at most MaxScriptedDatagram long).
std::vector<std::uint8_t> WriteDatagramScript(const std::vector<ScriptedDatagram>& datagrams);
