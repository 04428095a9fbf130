// What the server says at start about who can watch its screen.
#include "LoopbackPeer.h"
#include "StandInServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Exposure {
    const char* listen;
    FrameSourceKind source;
    bool warned;
};

class ScreenExposure : public testing::TestWithParam<Exposure> {};

TEST_P(ScreenExposure, IsSaidOnceAtStartWhenTheScreenIsReachableBeyondThisMachine)
{
    ServerOptions options;
    options.listenAddress = Ipv4(GetParam().listen);
    options.port = FreeUdpPort();
    options.source = GetParam().source;
    // Declared before the server, whose log callback holds a reference to it, so it outlives the
    // server.
    std::vector<std::string> log;
    StandInServer server(options, [&](const std::string& line) { log.push_back(line); });
    const std::string warning = "warning: anyone who can reach " + std::string(GetParam().listen) + ":" +
                                std::to_string(options.port) + " can watch this screen";
    EXPECT_EQ(std::count(log.begin(), log.end(), warning), GetParam().warned ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, ScreenExposure,
                         testing::Values(Exposure{"0.0.0.0", FrameSourceKind::Screen, true},
                                         Exposure{"127.0.0.1", FrameSourceKind::Screen, false},
                                         Exposure{"127.0.0.2", FrameSourceKind::Screen, false},
                                         Exposure{"0.0.0.0", FrameSourceKind::Pattern, false}));

} // namespace
