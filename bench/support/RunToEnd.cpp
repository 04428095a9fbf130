/*
 * Runs a command through ChildProcess and adds up the user and system time of its usage record.
 * The overload taking a display only builds the environment and forwards to the general one.
 */
#include "RunToEnd.h"

#include "ChildProcess.h"
#include "DisplayEnvironment.h"

#include <optional>
#include <stdexcept>

#include <sys/resource.h>

namespace {

double Ms(const timeval& time)
{
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

} // namespace

double RunToEndCpuMs(const std::vector<std::string>& command, std::chrono::seconds limit, const ChildOptions& options)
{
    ChildProcess child(command, options);
    const std::optional<int> status = child.WaitFor(limit);
    // An empty result means the limit passed; it is tested first because there is then no status
    // to decode. Throwing also destroys child on the way out.
    if (!status)
        throw std::runtime_error(child.Description() + " did not end within " + std::to_string(limit.count()) + " s");
    if (ExitCode(*status) != 0)
        throw std::runtime_error(child.Description() + " failed (status " + std::to_string(*status) + ")");
    return Ms(child.Usage().ru_utime) + Ms(child.Usage().ru_stime);
}

double RunToEndCpuMs(const std::vector<std::string>& command, const std::string& display,
                     std::chrono::seconds limit)
{
    return RunToEndCpuMs(command, limit, {.environment = DisplayEnvironment(display, false)});
}

bool OnPath(const std::string& program)
{
    return FindOnPath(program).has_value();
}
