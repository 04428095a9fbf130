#pragma once
// Clocks the benchmarks read: this process's CPU time, a thread's, another process's (the X
// server, a peer program) and elapsed time, in milliseconds unless said otherwise.

#include <pthread.h>
#include <sys/types.h>

#include <chrono>

double ProcessCpuMs();
// The processor time a thread of this process has used so far (the calling one by default).
// Throws std::runtime_error when it cannot be read.
std::chrono::nanoseconds ThreadCpuTime(pthread_t thread = pthread_self());
double ThreadCpuMs();
double WallMs();
// utime + stime of a live process, at clock-tick resolution. Throws std::runtime_error when the
// process cannot be read.
double OtherProcessCpuMs(pid_t pid);
