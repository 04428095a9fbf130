#include "ChildProcess.h"
#include "Emulation.h"
#include "Files.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/utsname.h>
#include <vector>

namespace {

// This processor's qemu-user, which runs programs built for it too; none if not installed.
std::optional<std::filesystem::path> OwnEmulator()
{
    utsname machine{};
    uname(&machine);
    std::string name = machine.machine;
    if (name == "armv7l" || name == "armv8l")
        name = "arm";
    else if (name == "i686")
        name = "i386";
    for (const std::string suffix : {"", "-static"}) {
        const std::filesystem::path emulator = "/usr/bin/qemu-" + name + suffix;
        if (std::filesystem::exists(emulator))
            return std::filesystem::canonical(emulator);
    }
    return std::nullopt;
}

} // namespace

TEST(UnderEmulation, NamesTheEmulatorThatRunsTheProgramAndNothingWhenTheProcessorDoes)
{
    if (const auto why = UnderEmulation())
        GTEST_SKIP() << "this test is emulated itself (" << *why << "): an emulator inside the emulator is not tried";
    const auto emulator = OwnEmulator();
    struct Case {
        std::vector<std::string> command;
        std::string says;
    };
    std::vector<Case> cases = {{{EMULATION_PROBE}, "not emulated\n"}};
    if (emulator)
        cases.push_back({{emulator->string(), EMULATION_PROBE}, "run by the emulator " + emulator->string() + "\n"});
    const TempFolder folder;
    for (const auto& [command, says] : cases) {
        SCOPED_TRACE(command.front());
        const std::string output = folder.Path() / "output";
        ChildProcess probe(command, {.output = {.stdoutPath = output}});
        EXPECT_EQ(ExitCode(probe.Wait()), 0);
        EXPECT_EQ(ReadText(output), says);
    }
    if (!emulator)
        GTEST_SKIP() << "no qemu-user for this processor here to run the probe through (qemu-user)";
}
