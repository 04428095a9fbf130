/*
 * Checks how host text becomes an IPv4 address and how socket failures are worded. A table test
 * feeds texts to ResolveHost with a recording lookup, which shows whether a text was read as a
 * number or handed on as a name. The real system lookup runs in a forked child that sees its own
 * hosts file and reports through a pipe, and that test is skipped where the mounts are not
 * permitted. The last test compares errno values with the messages expected for them.
 */
#include "HostAddress.h"
#include "HostLookup.h"
#include "LoopbackPeer.h"
#include "net/SocketError.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct HostCase {
    std::string text;
    const char* expected; // nullptr: the text goes to the name lookup
    // The quotes keep an empty text or a leading space visible in a failure message.
    friend void PrintTo(const HostCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }
};

class HostTextResolution : public testing::TestWithParam<HostCase> {};

TEST_P(HostTextResolution, GivesTheAddressOrAsksTheLookup)
{
    const HostCase& c = GetParam();
    std::vector<std::string> looked;
    // Answers with an address that no row expects, so the result alone tells which path was taken,
    // and records the names so that the test can also see how often it was asked.
    const NameLookup lookup = [&](const std::string& name) {
        looked.push_back(name);
        return Ipv4("192.0.2.99");
    };
    const std::uint32_t address = ResolveHost(c.text, lookup);
    if (c.expected != nullptr) {
        EXPECT_EQ(address, Ipv4(c.expected));
        EXPECT_TRUE(looked.empty());
    } else {
        EXPECT_EQ(address, Ipv4("192.0.2.99"));
        // The lookup must be asked exactly once and get the text unchanged, leading space or
        // trailing dot included.
        EXPECT_EQ(looked, std::vector<std::string>{c.text});
    }
}

// With fewer than four parts, the last number fills all the remaining bytes: in 1.2.65535 it
// covers two bytes, 65535 = 0xFFFF, giving 255.255. The rows pair each such limit with the value
// one above it, 65536, 16777216 and 4294967296, which no longer fits and makes the whole text a
// name.
INSTANTIATE_TEST_SUITE_P(
    Table, HostTextResolution,
    testing::Values(HostCase{"LOCALHOST", "127.0.0.1"}, HostCase{"localhost", "127.0.0.1"},
                    HostCase{"LocalHost", "127.0.0.1"}, HostCase{"10.0.0.7", "10.0.0.7"},
                    HostCase{"255.255.255.255", "255.255.255.255"},
                    HostCase{"010.001.0.9", "10.1.0.9"}, // decimal even with leading zeros
                    HostCase{"1.2.3", "1.2.0.3"}, HostCase{"1.2.65535", "1.2.255.255"},
                    HostCase{"127.1", "127.0.0.1"}, HostCase{"1.16777215", "1.255.255.255"},
                    HostCase{"4294967295", "255.255.255.255"}, HostCase{"0", "0.0.0.0"},
                    HostCase{"256.1.1.1", nullptr}, HostCase{"1.2.65536", nullptr},
                    HostCase{"1.16777216", nullptr}, HostCase{"4294967296", nullptr},
                    HostCase{"1.2.3.4.5", nullptr}, HostCase{"1..3.4", nullptr},
                    HostCase{"1.2.3.", nullptr}, HostCase{"0x7f.0.0.1", nullptr},
                    HostCase{" 1.2.3.4", nullptr}, HostCase{"", nullptr},
                    HostCase{"localhost.", nullptr}, HostCase{"Server IP Address", nullptr},
                    HostCase{"99999999999999999999", nullptr}));

// The system's lookup, asked in a child process whose /etc/hosts and /etc/nsswitch.conf are files of
// this test (bind-mounted in a private mount namespace), so what the machine's own files and name
// servers hold does not matter. The child writes what it found to a pipe.
std::string LookUpWithOwnHostsFile(const std::vector<std::string>& names)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array, and folder
    // points into it.
    char folderTemplate[] = "/tmp/system-lookup-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (folder == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    const std::string hosts = std::string(folder) + "/hosts";
    const std::string nsswitch = std::string(folder) + "/nsswitch.conf";
    // Each temporary stream is closed at the end of its statement, so both files are complete
    // before the fork.
    std::ofstream(hosts) << "127.0.0.1 localhost\n192.0.2.45 server.example\n";
    std::ofstream(nsswitch) << "hosts: files\n";

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("cannot make a pipe");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot start the lookup child");
    if (child == 0) {
        close(pipeEnds[0]);
        // Ends the child with its single message. _exit skips the exit handlers and stdio flushing
        // inherited from the test program, and keeps the child from returning into the test
        // runner. A skip also exits with 0, so the parent tells it apart by its text.
        const auto answer = [&](const std::string& text) {
            [[maybe_unused]] const auto written = write(pipeEnds[1], text.data(), text.size());
            _exit(0);
        };
        // Read before unshare: in a new user namespace without a mapping, these calls would return
        // the overflow ids, and the maps below need the ids from outside.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWNS) != 0) {
            // Not root: a user namespace of its own grants the mount.
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                answer("skip: no private mount namespace (" + std::string(strerror(errno)) + ")");
            // The kernel lets an unprivileged process write gid_map only after setgroups has been
            // denied, so this line has to come first.
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        // Private first, so the bind mounts never reach the machine's own mount namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
            mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
            answer("skip: cannot bind-mount over /etc/hosts (" + std::string(strerror(errno)) + ")");
        std::string found;
        for (const std::string& name : names) {
            try {
                // The lookup's result is used directly as the in_addr value, thus in network byte
                // order. inet_ntoa returns a static buffer, which the concatenation copies before
                // the next name overwrites it.
                in_addr address{LookUpHostName(name)};
                found += name + " " + inet_ntoa(address) + "\n";
            } catch (const ESocketError& error) {
                found += name + " " + error.what() + "\n";
            }
        }
        answer(found);
    }
    // The parent's copy of the write end must be closed, or the read loop would never see the end
    // of the data.
    close(pipeEnds[1]);
    std::string result;
    char buffer[512];
    // Reads until the child has closed its end, and before waitpid: a child blocked on a full pipe
    // would otherwise never exit.
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(folder);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the lookup child failed");
    return result;
}

TEST(SystemLookup, FindsNamesOfTheHostsFileAndReportsUnknownNames)
{
    // The first two names are in the child's hosts file. The third is not, and since nsswitch.conf
    // names only files as a source, it fails without a name server being asked.
    const std::string found = LookUpWithOwnHostsFile({"localhost", "server.example", "no-such-host.invalid"});
    if (found.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << found.substr(6);
    EXPECT_EQ(found, "localhost 127.0.0.1\n"
                     "server.example 192.0.2.45\n"
                     "no-such-host.invalid Socket Error # 11001\r\nHost not found.\n");
}

// The expected messages carry Winsock numbers instead of the local errno values, so EADDRINUSE
// appears as 10048. EMSGSIZE is the exception, with a text of its own and no number.
TEST(SocketErrors, CarryTheCodesAndTextsUsersKnow)
{
    const struct {
        int error;
        const char* message;
    } cases[] = {
        {EACCES, "Socket Error # 10013\r\nAccess denied."},
        {EADDRINUSE, "Socket Error # 10048\r\nAddress already in use."},
        {EADDRNOTAVAIL, "Socket Error # 10049\r\nCannot assign requested address."},
        {ENETDOWN, "Socket Error # 10050\r\nNetwork is down."},
        {ENETUNREACH, "Socket Error # 10051\r\nNetwork is unreachable."},
        {ECONNRESET, "Socket Error # 10054\r\nConnection reset by peer."},
        {ENOBUFS, "Socket Error # 10055\r\nNo buffer space available."},
        {EHOSTUNREACH, "Socket Error # 10065\r\nNo route to host."},
        {EMSGSIZE, "Package Size Too Big."},
    };
    for (const auto& c : cases) {
        try {
            ThrowSocketError(c.error);
        } catch (const EClientError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

} // namespace
