// The real main window and the real client-server, each in its own network namespace, across a
// link that loses, duplicates and reorders datagrams. Frames may be lost; a frame that arrives
// must be exactly one that was sent, never a corrupted or mixed one.

#include "ClientWindow.h"
#include "StandInCapture.h"
#include "LossyLink.h"
#include "Pictures.h"
#include "ServerProcess.h"
#include "TestPattern.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

namespace {

using namespace std::chrono_literals;

// Each test gets a fresh link, made in SetUp rather than as a plain member so that a
// LinkUnavailable exception turns into a skip. A skip in SetUp keeps the test body from running,
// so the bodies and ServerCommand use link without checking it.
class LossyLinkTest : public testing::Test {
protected:
    std::optional<LossyLink> link;

    void SetUp() override
    {
        try {
            link.emplace();
        } catch (const LinkUnavailable& reason) {
            GTEST_SKIP() << "no lossy link between network namespaces here: " << reason.what();
        }
        std::cout << "link: " << link->Impairment() << "\n";
    }

    // client-server inside the server's namespace, on the protocol's own ports.
    std::vector<std::string> ServerCommand(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {"--listen", link->ServerAddress()});
        // The leading :: is needed: inside the class the plain name finds this one-argument member
        // and hides the free function.
        return ::ServerCommand(arguments, {"ip", "netns", "exec", link->ServerNamespace()});
    }
};

// Compares whole frames byte for byte, so a frame pieced together from two sent ones matches
// neither and counts. A frame received twice is judged twice. Nothing received gives 0, which is
// why the tests also demand a minimum number of frames.
std::size_t Mismatched(const std::vector<std::vector<std::uint8_t>>& received,
                       const std::set<std::vector<std::uint8_t>>& sent)
{
    return static_cast<std::size_t>(std::count_if(received.begin(), received.end(),
                                                  [&](const auto& frame) { return !sent.contains(frame); }));
}

TEST_F(LossyLinkTest, ServerToClientEveryFrameShownIsOneTheServerSent)
{
    TempFolder sent;
    ServerProcess server(ServerCommand({"--size", "640x480", "--rate", "10", "--pause", "1", "--keep-sent",
                                        sent.Path().string()}));
    ASSERT_TRUE(server.WaitForOutput("listening on")) << server.Output();

    // Declared outside the block so that the window outlives the namespace entry. On Linux a
    // socket stays in the namespace it was created in, so only Start has to happen inside.
    std::optional<ClientWindow> client;
    {
        NamespaceEntry inClientNamespace(link->ClientNamespace());
        client.emplace(TForm1Environment{}); // the endpoint's socket is made in here, at Start
        client->Start(link->ServerAddress(), tmServerToClient);
    }
    // Running out of time only prints a note; the checks at the end decide. With 25 frames shown,
    // for example, the test still passes the floor of 10.
    if (!QTest::qWaitFor([&] { return client->framesShown.size() >= 60; }, 30000))
        std::cout << "fewer than 60 frames shown in 30 s\n";
    client->Stop();
    server.WaitForOutput("stopped sending to", 3s); // the Stop request may be lost on this link
    // The server has to be gone before its folder is read, or a sent frame could be missing from
    // the set and a good one counted as corrupted.
    ASSERT_EQ(server.Terminate(), 0) << server.Output();

    const auto sentFrames = FramesIn(sent.Path());
    const std::size_t corrupted = Mismatched(client->framesShown, sentFrames);
    const std::string output = server.Output();
    const int framesSent = LastFramesSent(output).value_or(-1);
    std::cout << "frames sent " << framesSent << " (" << sentFrames.size() << " distinct), frames shown "
              << client->framesShown.size() << ", shown but never sent (corrupted or mixed) " << corrupted << "\n";
    RecordProperty("frames_sent", framesSent);
    RecordProperty("frames_shown", static_cast<int>(client->framesShown.size()));
    RecordProperty("frames_corrupted", static_cast<int>(corrupted));

    EXPECT_EQ(corrupted, 0u);
    EXPECT_GE(client->framesShown.size(), 10u) << "too few frames got through for a meaningful run\n" << output;
    EXPECT_LT(client->framesShown.size(), sentFrames.size()) << "no frame was lost: is the link lossy at all?";
    EXPECT_TRUE(client->errors->shown.empty());
}

TEST_F(LossyLinkTest, ClientToServerEveryFrameWrittenIsOneTheClientSent)
{
    TempFolder saved;
    ServerProcess server(ServerCommand({"--save", saved.Path().string()}));
    ASSERT_TRUE(server.WaitForOutput("listening on")) << server.Output();

    std::vector<std::vector<std::uint8_t>> captured;
    auto pattern = std::make_shared<TestPattern>(480, 360);
    TForm1Environment environment;
    environment.capture = std::make_shared<StandInCapture>([&captured, pattern](CaptureBitmap&, std::vector<std::uint8_t>& stream) {
        stream = pattern->NextFrame();
        captured.push_back(stream);
        return true;
    });
    std::optional<ClientWindow> client;
    NamespaceEntry inClientNamespace(link->ClientNamespace());
    client.emplace(std::move(environment));
    client->Start(link->ServerAddress(), tmClientToServer);
    if (!QTest::qWaitFor([&] { return captured.size() >= 12; }, 30000))
        std::cout << "fewer than 12 frames captured in 30 s\n";
    client->Stop();
    server.WaitForOutput("ended its session", 3s);
    ASSERT_EQ(server.Terminate(), 0) << server.Output();

    std::vector<std::vector<std::uint8_t>> written;
    for (const auto& entry : std::filesystem::directory_iterator(saved.Path()))
        written.push_back(ReadBytes(entry.path()));
    const std::set<std::vector<std::uint8_t>> sentFrames(captured.begin(), captured.end());
    const std::size_t corrupted = Mismatched(written, sentFrames);
    std::cout << "frames sent " << captured.size() << ", frames written by the server " << written.size()
              << ", written but never sent (corrupted or mixed) " << corrupted << "\n";
    EXPECT_EQ(corrupted, 0u);
    EXPECT_GE(written.size(), 3u) << server.Output();
    EXPECT_TRUE(client->errors->shown.empty()) << client->errors->shown.front();
}

} // namespace
