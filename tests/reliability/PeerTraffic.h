#pragma once
// What a server, a hostile server and a flooding stranger send at the window's endpoint, and the
// measures the reliability tests take of the process: memory, descriptors.

#include "FrameRecords.h"
#include "LoopbackPeer.h"

#include <QColor>

#include <cstdint>
#include <string>
#include <vector>

// A JPEG of width x height pixels all of one colour, as the server would send it.
std::vector<std::uint8_t> SolidJpeg(QColor colour, int width = 320, int height = 240);

// The datagrams of one frame as a conforming server sends it: Start twice, every chunk, Stop twice.
std::vector<std::vector<std::uint8_t>> FrameDatagrams(const std::vector<std::uint8_t>& jpeg);

// Sends datagrams from peer to port on 127.0.0.1, yielding the processor now and then, so a
// burst is not lost in the receiver's socket buffer before its listener has run.
void SendPaced(const LoopbackPeer& peer, std::uint16_t port, const std::vector<std::vector<std::uint8_t>>& datagrams);

// Whether a colour is within a JPEG's rounding of another.
bool Near(QColor seen, QColor expected, int tolerance = 12);

// Fields of /proc/self/status in kB: VmRSS, VmHWM.
long StatusKilobytes(const std::string& field);
// Starts measuring the peak resident size (VmHWM) afresh from the current size.
void ResetPeakResidentSize();
