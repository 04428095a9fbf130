#pragma once
// The programs a Linux user would otherwise capture a screen with, set up as Client captures:
// the whole screen with the pointer drawn in, encoded as 4:2:0 JPEG frames.
//   ffmpeg:    x11grab (MIT-SHM, XFixes pointer) -> yuvj420p -> mjpeg, quality by -q:v (2 best, 31 worst)
//   GStreamer: ximagesrc (MIT-SHM, pointer) -> videoconvert to I420 -> jpegenc, quality 1 to 100

#include <cstddef>
#include <string>
#include <vector>

struct PeerProgram {
    std::string Name;
    std::string Executable;
    int WorstQuality; // the quality setting giving the smallest frames
    int BestQuality;
    // The command that captures frames of display at quality and writes them to output.
    std::vector<std::string> (*Command)(const std::string& display, int width, int height, int frames,
                                        int quality, const std::string& output);
};

const std::vector<PeerProgram>& PeerPrograms();

// Bytes of one frame the peer makes of display at quality (one run writing one frame).
std::size_t PeerFrameBytes(const PeerProgram& peer, const std::string& display, int width, int height, int quality);

// The quality setting whose frame size is nearest to targetBytes, found by bisection (the frame
// size moves one way with the setting).
int QualityForFrameBytes(const PeerProgram& peer, const std::string& display, int width, int height,
                         std::size_t targetBytes);
