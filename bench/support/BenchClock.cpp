/*
 * Reads processor time and elapsed time as running totals, so a cost is the difference between two
 * readings. Thread time goes through the thread's own CPU clock, and another process's time is
 * parsed from its stat file under /proc.
 */
#include "BenchClock.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <time.h>
#include <unistd.h>

double ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::chrono::nanoseconds ThreadCpuTime(pthread_t thread)
{
    clockid_t clock;
    timespec now{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0)
        throw std::runtime_error("cannot read a thread's processor time");
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

double ThreadCpuMs()
{
    return std::chrono::duration<double, std::milli>(ThreadCpuTime()).count();
}

double WallMs()
{
    // The steady clock's starting point is arbitrary, so one value alone says nothing about the
    // time of day.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double OtherProcessCpuMs(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::ifstream stat(path);
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; the fields after it start with "state" (field 3),
    // so utime and stime (fields 14 and 15) are the 12th and 13th after it.
    const std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos)
        throw std::runtime_error("cannot read " + path);
    // The +2 skips the parenthesis and the space after it, so the first word read is field 3.
    std::istringstream fields(text.substr(nameEnd + 2));
    std::string field;
    // Eleven reads discard fields 3 to 13, leaving utime next.
    for (int i = 0; i < 11; ++i)
        fields >> field;
    double user = 0, system = 0;
    if (!(fields >> user >> system))
        throw std::runtime_error("cannot read the CPU times in " + path);
    // The fields count clock ticks: at 100 ticks a second, 250 ticks become 2500 ms.
    return (user + system) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}
