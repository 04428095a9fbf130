#pragma once
// Runs another program to its end and says what it cost: the benchmarks start peer programs
// (ffmpeg, GStreamer) and time them from outside.

#include "ChildProcess.h"

#include <chrono>
#include <string>
#include <vector>

// Runs command (argv[0] searched on PATH) with the options (by default this process's environment
// and its output thrown away) and returns the CPU time it and its threads used, in milliseconds.
// Throws std::runtime_error when it cannot start, fails, or is still running after the limit (it
// is then killed).
double RunToEndCpuMs(const std::vector<std::string>& command, std::chrono::seconds limit,
                     const ChildOptions& options = {});
// The same with DISPLAY set to display.
double RunToEndCpuMs(const std::vector<std::string>& command, const std::string& display,
                     std::chrono::seconds limit);

// Whether program is an executable on PATH.
bool OnPath(const std::string& program);
