#pragma once
// The seed corpora of the two fuzz targets: well-formed frames and the awkward cases a server
// or a network can produce. Each receive-path seed says what the program must make of it, so a
// test can prove the seeds still mean what their names say.

#include <cstdint>
#include <string>
#include <vector>

struct ReceivePathSeed {
    std::string Name;
    std::vector<std::uint8_t> Script; // a DatagramScript
    int ShownFrames;                  // frames that must go on show
    int PaintFailures;                // of those, how many must fail to decode
};

struct JpegSeed {
    std::string Name;
    std::vector<std::uint8_t> Bytes;
    bool HeaderParses; // within the size and coefficient bounds
    int DecodeError;   // the libjpeg code the picture area's decode fails with; 0: it succeeds
};

std::vector<ReceivePathSeed> ReceivePathSeeds();
std::vector<JpegSeed> JpegSeeds();
