#include "HostAddress.h"
#include "LoopbackPeer.h"
#include "net/SocketError.h"

#include <gtest/gtest.h>

namespace {

struct HostCase {
    std::string text;
    const char* expected; // nullptr: the text goes to the name lookup
    friend void PrintTo(const HostCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }
};

class HostTextResolution : public testing::TestWithParam<HostCase> {};

TEST_P(HostTextResolution, GivesTheAddressOrAsksTheLookup)
{
    const HostCase& c = GetParam();
    std::vector<std::string> looked;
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
        EXPECT_EQ(looked, std::vector<std::string>{c.text});
    }
}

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

TEST(SystemLookup, FindsNamesOfTheHostsFileAndReportsUnknownNames)
{
    EXPECT_EQ(LookUpHostName("localhost"), Ipv4("127.0.0.1"));
    try {
        LookUpHostName("no-such-host.invalid");
        FAIL() << "an unknown name resolved";
    } catch (const ESocketError& error) {
        EXPECT_STREQ(error.what(), "Socket Error # 11001\r\nHost not found.");
        EXPECT_EQ(error.Code(), 11001);
    }
}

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
