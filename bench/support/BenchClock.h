#pragma once
// Clocks the benchmarks read: this process's CPU time, another process's CPU time (the X server,
// a peer program) and elapsed time, all in milliseconds.

#include <sys/types.h>

double ProcessCpuMs();
double WallMs();
// utime + stime of a live process, at clock-tick resolution. Throws std::runtime_error when the
// process cannot be read.
double OtherProcessCpuMs(pid_t pid);
