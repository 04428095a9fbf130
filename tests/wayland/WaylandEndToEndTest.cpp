// The real client as a Wayland window on a headless sway, and on a headless labwc (Raspberry Pi
// OS's desktop), driven through the compositor (a virtual pointer, typed keys), sending its
// screen through the desktop's screen-cast portal (both with the wlroots backend) to the real
// client-server; and what it does when the portal is missing or the stream ends.

#include "Emulation.h"
#include "ExpectedFrame.h"
#include "Files.h"
#include "FormPanel.h"
#include "PictureStamp.h"
#include "ScreenChecks.h"
#include "StretchedReference.h"
#include "SavedFrames.h"
#include "ServerProcess.h"
#include "WaylandDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <linux/netlink.h>
#include <map>
#include <thread>
#include <tuple>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Where the form's controls lie inside its window.
constexpr QPoint HostEdit(280 + 68, 632 + 10);
constexpr QPoint StartButton(592 + 52, 624 + 16);
constexpr QPoint StopButton(712 + 52, 624 + 16);
constexpr QSize MainWindowSize(825, 665);
// The client's Wayland app_id, its desktop file's name.
const std::string ClientAppId = "net.screenpair.Client";

// Counts, in the test's own network namespace, the datagrams to the server's port that carry the
// "ClientToServer-Clean" command (its "-Clean" lies at bytes 14 to 19 of the record).
class CleanRecordCounter {
public:
    // Whether nft can reach the kernel: qemu-user refuses NETLINK_NETFILTER sockets.
    static bool Possible()
    {
        const int probe = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
        if (probe < 0)
            return false;
        close(probe);
        return true;
    }
    CleanRecordCounter()
    {
        if (std::system("nft add table ip clean_records && "
                        "nft add chain ip clean_records out '{ type filter hook output priority 0; }' && "
                        "nft add rule ip clean_records out udp dport 5000 @th,176,48 0x2d436c65616e counter") != 0)
            throw std::runtime_error("cannot set up the nftables counter");
    }
    int Count() const
    {
        FILE* listing = popen("nft list chain ip clean_records out", "r");
        if (listing == nullptr)
            throw std::runtime_error("cannot read the nftables counter");
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, listing) != nullptr)
            text += buffer;
        pclose(listing);
        const auto at = text.find("packets ");
        if (at == std::string::npos)
            throw std::runtime_error("no counter in:\n" + text);
        return std::stoi(text.substr(at + 8));
    }
};

// The wlroots desktops the tests run on, by name.
std::string DesktopName(DesktopKind kind) { return kind == DesktopKind::Labwc ? "labwc" : "sway"; }

// The tests of one desktop; which one, the fixtures below say (a parameter each).
class OnWlrootsDesktop : public testing::Test {
protected:
    explicit OnWlrootsDesktop(DesktopKind kind) : kind(kind) {}

    void SetUp() override
    {
        if (const auto why = kind == DesktopKind::Labwc ? LabwcDesktopUnavailable() : DesktopUnavailable())
            GTEST_SKIP() << *why;
        RequireOwnNetwork();
    }

    void StandUp(DesktopOptions options = {})
    {
        options.kind = kind;
        desktop = std::make_unique<WaylandDesktop>(options);
        std::fprintf(stderr, "%s", desktop->StandUpReport().c_str());
        pointer = std::make_unique<VirtualPointer>(*desktop);
        saved = desktop->WritableFolder("saved");
        server = std::make_unique<ServerProcess>(ServerCommand({"--listen", "127.0.0.1", "--save", saved.string()}));
        ASSERT_TRUE(server->WaitForOutput("listening on")) << server->Output();
    }

    void OpenClient()
    {
        client = desktop->Start({desktop->Program(CLIENT_BINARY)}, "client", {"QT_QPA_PLATFORM=wayland"});
        ASSERT_TRUE(WaitUntil([&] { return !MainWindows().empty(); }, 15s))
            << "no main window appeared\n" << client->Output() << desktop->Logs();
        window = MainWindows().front();
    }

    std::vector<QRect> MainWindows()
    {
        std::vector<QRect> windows = desktop->WindowsTitled("Client");
        std::erase_if(windows, [](const QRect& r) { return r.size() != MainWindowSize; });
        return windows;
    }

    // The error boxes open: windows titled "Client" besides the main one.
    std::size_t OpenBoxes() { return desktop->WindowsTitled("Client", ClientAppId).size() - 1; }

    // Whether the client's open box shows this message: the same box with it, shown on the same
    // desktop, has the same size (messages of other lengths give other widths).
    bool BoxShows(const std::string& message)
    {
        const auto sample = desktop->Start({desktop->Program(MESSAGE_BOX_BINARY), message}, "message-box");
        if (!WaitUntil([&] { return desktop->WindowsTitled("Client", "message-box").size() == 1; }, 10s))
            throw std::runtime_error("the sample box did not appear:\n" + sample->Output());
        const QSize want = desktop->WindowsTitled("Client", "message-box").front().size();
        std::vector<QRect> windows = desktop->WindowsTitled("Client", ClientAppId);
        return std::any_of(windows.begin(), windows.end(), [&](const QRect& w) { return w.size() == want; });
    }

    void Click(QPoint inWindow) { pointer->ClickAt(window.x() + inWindow.x(), window.y() + inWindow.y()); }

    void TypeHostAndStart()
    {
        Click(HostEdit);
        desktop->Type({"-M", "ctrl", "a", "-m", "ctrl", "127.0.0.1"});
        Click(StartButton);
    }

    // Types the host and clicks Start until started() holds. On a loaded machine a click or a
    // key can be lost before the new window takes input, and what Start leads to never comes;
    // clicking Start again once one has taken does nothing.
    bool StartUntil(const std::function<bool()>& started)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            TypeHostAndStart();
            if (WaitUntil(started, 10s))
                return true;
        }
        return false;
    }

    // Starts sending and waits for the first frame.
    void StartSending()
    {
        StartUntil([&] { return CountSaved(saved) > 0 || OpenBoxes() > 0; });
        ASSERT_GT(CountSaved(saved), 0u) << "error boxes open: " << OpenBoxes() << "\n"
                                         << server->Output() << client->Output() << desktop->Logs();
    }

    // stamped-animator over the whole screen, once its first picture is shown.
    std::unique_ptr<UserProcess> StartAnimator(const std::vector<std::string>& arguments,
                                               UserProcess::Input input = UserProcess::Input::None)
    {
        std::vector<std::string> command = {desktop->Program(STAMPED_ANIMATOR_BINARY)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto animator = desktop->Start(command, "animator", {}, input);
        if (!WaitUntil([&] { return animator->Output().find("ready") != std::string::npos; }, 15s))
            throw std::runtime_error("stamped-animator did not come up:\n" + animator->Output());
        return animator;
    }

    // Closes the open error box with its default button and clicks Stop at once. A tick may open
    // the next box first, which takes the click; then again.
    void CloseBoxAndStop()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            pointer->MoveTo(window.x() + StopButton.x(), window.y() + StopButton.y());
            desktop->Type({"-k", "Return"});
            pointer->ClickAt(window.x() + StopButton.x(), window.y() + StopButton.y());
            // Stopped: no tick runs any more, so no box comes back.
            if (!WaitUntil([&] { return OpenBoxes() > 0; }, 2500ms))
                return;
            ASSERT_TRUE(WaitUntil([&] { return OpenBoxes() == 1; }, 5s));
        }
        FAIL() << "Stop never took effect between two error boxes";
    }

    const DesktopKind kind;
    std::unique_ptr<WaylandDesktop> desktop;
    std::unique_ptr<VirtualPointer> pointer;
    std::filesystem::path saved;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<UserProcess> client;
    QRect window;
};

class WaylandEndToEnd : public OnWlrootsDesktop, public testing::WithParamInterface<DesktopKind> {
protected:
    WaylandEndToEnd() : OnWlrootsDesktop(GetParam()) {}
};

TEST_P(WaylandEndToEnd, FramesOfAStillScreenAreTheEncodersBytesOfItsScreenshotAndASecondStartIsServed)
{
    if (const auto why = UnderEmulation(); why && !CleanRecordCounter::Possible())
        GTEST_SKIP() << "NETLINK_NETFILTER sockets are refused, so there is no nftables counter of the Clean records: "
                     << *why;
    StandUp();
    const CleanRecordCounter cleanRecords;
    OpenClient();
    StartSending();
    ASSERT_TRUE(WaitUntil([&] { return CountSaved(saved) >= 3; }, 30s))
        << "frames saved: " << CountSaved(saved) << ", error boxes open: " << OpenBoxes() << "\n" << server->Output() << client->Output() << desktop->Logs();
    const std::vector<std::uint8_t> expected = EncodedLikeTheClient(desktop->Screenshot());
    // The screen is still from the second frame on: on a loaded machine the first tick can come
    // while the window still repaints what the click on Start changed.
    const auto firstSession = SavedFrames(saved);
    for (auto frame = std::next(firstSession.begin()); frame != firstSession.end(); ++frame)
        EXPECT_TRUE(frame->second == expected) << frame->first << " (" << frame->second.size()
                                               << " bytes) differs from the encoder's " << expected.size()
                                               << " bytes of grim's screenshot";

    EXPECT_EQ(cleanRecords.Count(), 0);
    Click(StopButton);
    ASSERT_TRUE(server->WaitForOutput("ended its session (ClientToServer-Clean)")) << server->Output();
    EXPECT_TRUE(WaitUntil([&] { return cleanRecords.Count() == 2; }, 5s)) << cleanRecords.Count();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(cleanRecords.Count(), 2) << "Stop sends the Clean record twice, no more";
    const std::size_t beforeSecond = CountSaved(saved);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(CountSaved(saved), beforeSecond) << "frames came after Stop";

    // A second session of the same portal backend gets its first frame only once the screen
    // changes: the window is moved to and fro by the compositor until one comes. (Moves of the
    // pointer would do too, but its hiding afterwards brings no new frame to this session.)
    Click(StartButton);
    std::this_thread::sleep_for(1500ms);
    for (int move = 1; move <= 20 && CountSaved(saved) == beforeSecond; ++move) {
        desktop->MoveWindow(ClientAppId, window.x() + move % 2, window.y());
        std::this_thread::sleep_for(1s);
    }
    window = MainWindows().front();
    ASSERT_GT(CountSaved(saved), beforeSecond) << "the second Start was not served\n" << server->Output();
    // The screen is still again: every frame from the next tick on is its picture.
    std::this_thread::sleep_for(300ms);
    const std::size_t settled = CountSaved(saved) + 1;
    ASSERT_TRUE(WaitUntil([&] { return CountSaved(saved) >= settled + 2; }, 15s)) << server->Output();
    const std::vector<std::uint8_t> expectedSecond = EncodedLikeTheClient(desktop->Screenshot());
    const auto all = SavedFrames(saved);
    for (auto frame = std::next(all.begin(), static_cast<std::ptrdiff_t>(settled)); frame != all.end(); ++frame)
        EXPECT_TRUE(frame->second == expectedSecond) << frame->first << " of the second session differs";
    Click(StopButton);
    EXPECT_TRUE(server->WaitForOutput("ended its session (ClientToServer-Clean)", 10s));
    EXPECT_EQ(OpenBoxes(), 0u) << client->Output();
    EXPECT_TRUE(client->Running()) << client->Output();
    EXPECT_EQ(server->Terminate(), 0);
}

// Viewing on Wayland: the server's desktop frame is shown in the picture area as libjpeg's float
// decode stretched by nearest neighbour, byte for byte as the compositor shows the window; the
// window's first paint of each frame decodes it into the buffer the compositor is given.
TEST_P(WaylandEndToEnd, AViewedFrameIsShownAsItsStretchedDecodeByteForByte)
{
    desktop = std::make_unique<WaylandDesktop>(DesktopOptions{.kind = kind});
    pointer = std::make_unique<VirtualPointer>(*desktop);
    const std::filesystem::path frames = desktop->WritableFolder("frames");
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(MakeDesktopPicture(1920, 1080), 20);
    WriteBytes(frames / "frame.jpg", jpeg);
    server = std::make_unique<ServerProcess>(
        ServerCommand({"--listen", "127.0.0.1", "--source", frames.string(), "--rate", "10", "--pause", "0"}));
    ASSERT_TRUE(server->WaitForOutput("listening on")) << server->Output();
    OpenClient();

    const StretchedReference expected(jpeg);
    const auto mismatches = [&](const QImage& screen) {
        return expected.DifferingPixels(screen, window.topLeft() + PictureAreaInForm);
    };
    int differing = -1;
    for (int attempt = 0; attempt < 3 && differing != 0; ++attempt) {
        Click(HostEdit);
        desktop->Type({"-M", "ctrl", "a", "-m", "ctrl", "127.0.0.1", "-k", "Tab", "-k", "Down"});
        Click(StartButton);
        WaitUntil([&] { return (differing = mismatches(desktop->Screenshot())) == 0; }, 10s);
    }
    EXPECT_EQ(differing, 0) << "pixels of the picture area differ from the stretched decode\n"
                            << server->Output() << client->Output() << desktop->Logs();
    EXPECT_EQ(OpenBoxes(), 0u) << client->Output();
    Click(StopButton);
    EXPECT_TRUE(client->Running()) << client->Output();
}

// The picture a saved frame carries was drawn at this time of the monotonic clock.
std::optional<std::uint64_t> StampOf(const std::vector<std::uint8_t>& frame)
{
    const QImage picture = QImage::fromData(frame.data(), static_cast<int>(frame.size()), "JPEG")
                               .convertToFormat(QImage::Format_RGB32);
    if (picture.width() < picture_stamp::Width || picture.height() < picture_stamp::Height)
        return std::nullopt;
    return picture_stamp::Read(picture.constBits(), static_cast<std::size_t>(picture.bytesPerLine()));
}

// Both kinds of output a headless wlroots desktop can have: one with a real refresh rate, as
// users' screens have, and one without (Debian 13's wlroots portal then ignores the rate asked for
// and copies every frame the compositor draws, and its stream cannot rest).
class OnEachOutput : public OnWlrootsDesktop, public testing::WithParamInterface<std::tuple<DesktopKind, int>> {
protected:
    OnEachOutput() : OnWlrootsDesktop(std::get<0>(GetParam())) {}
    int RefreshHz() const { return std::get<1>(GetParam()); }
};

TEST_P(OnEachOutput, EachSingleChangeOfAStillScreenIsInAFrameWithinTwoTicks)
{
    StandUp({.refreshHz = RefreshHz()});
    OpenClient();
    StartSending();
    // Over the whole screen, plain pictures: small frames, so ticks keep their second apart.
    const auto animator = StartAnimator({"still"}, UserProcess::Input::Pipe);
    std::this_thread::sleep_for(1s);  // the pointer hidden
    ExpectEachChangeWithinTwoTicks(*desktop, *animator, saved, [&] { return server->Output() + client->Output(); });
    EXPECT_EQ(OpenBoxes(), 0u) << client->Output();
}

// Under continuous redraw at the compositor's 60 a second, every frame the client sends carries
// a picture newer than the last, drawn about when its tick came, and a tick's take always finds
// a picture newer than the last take's, fresh when taken.
TEST_P(OnEachOutput, UnderContinuousRedrawTheStreamKeepsDeliveringFreshPictures)
{
    StandUp({.refreshHz = RefreshHz()});
    OpenClient();
    StartSending();
    const auto animator = StartAnimator({});
    const std::size_t before = CountSaved(saved);
    // When each frame was complete at the server, as first seen in its folder.
    std::map<std::string, std::uint64_t> savedAt;
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (savedAt.size() < before + 6 && std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : std::filesystem::directory_iterator(saved))
            savedAt.try_emplace(entry.path().filename().string(), picture_stamp::NowMs());
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(savedAt.size(), before + 6) << "frames stopped coming\n" << server->Output() << client->Output();
    client->Terminate();
    const auto frames = SavedFrames(saved);
    // From the second frame after the animation began: the first may have been captured before it.
    auto frame = std::next(frames.begin(), static_cast<std::ptrdiff_t>(before + 1));
    std::optional<std::uint64_t> previousStamp = StampOf(frame->second);
    ASSERT_TRUE(previousStamp) << frame->first << " shows no stamp";
    for (auto previous = frame++; frame != frames.end() && savedAt.count(frame->first); previous = frame++) {
        const std::optional<std::uint64_t> stamp = StampOf(frame->second);
        ASSERT_TRUE(stamp) << frame->first << " shows no stamp";
        EXPECT_GT(*stamp, *previousStamp) << frame->first << " shows no newer picture than " << previous->first;
        // Its tick came once the frame before had left: its picture is from then, not older.
        EXPECT_GT(static_cast<std::int64_t>(*stamp), static_cast<std::int64_t>(savedAt[previous->first]) - 1000)
            << frame->first << "'s picture was drawn long before its tick";
        previousStamp = stamp;
    }

    // The stream alone, taken once a tick as the client does.
    ExpectAFreshPictureAtEveryTake(*desktop);
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnEachOutput,
                         testing::Combine(testing::Values(DesktopKind::Sway, DesktopKind::Labwc), testing::Values(60, 0)),
                         [](const testing::TestParamInfo<std::tuple<DesktopKind, int>>& info) {
                             const int hz = std::get<1>(info.param);
                             return DesktopName(std::get<0>(info.param)) + "_" +
                                    (hz > 0 ? std::to_string(hz) + "Hz" : std::string("NoRefreshRate"));
                         });

TEST_P(WaylandEndToEnd, WithoutThePortalServiceEachTickShowsOneBoxHeldWhileOpenAndStopWorks)
{
    StandUp({.withPortal = false});
    OpenClient();
    ASSERT_TRUE(StartUntil([&] { return OpenBoxes() == 1; })) << client->Output() << desktop->Logs();
    EXPECT_TRUE(BoxShows("No screen-sharing service is running (xdg-desktop-portal)."));
    EXPECT_FALSE(BoxShows("The desktop ended the request to share the screen without sharing it. To ask again, press Stop, then Start."))
        << "a box of another message has the same size";
    // Held: ticks go on, but no second box stacks up while this one is open.
    for (int look = 0; look < 10; ++look) {
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(OpenBoxes(), 1u);
    }
    // Closed, the next tick fails the same way and says so again.
    desktop->Type({"-k", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return OpenBoxes() == 0; }, 5s));
    ASSERT_TRUE(WaitUntil([&] { return OpenBoxes() == 1; }, 5s)) << "the next tick showed no message";
    CloseBoxAndStop();
    EXPECT_EQ(OpenBoxes(), 0u);
    EXPECT_TRUE(client->Running()) << client->Output();
    EXPECT_EQ(CountSaved(saved), 0u);
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandEndToEnd, testing::Values(DesktopKind::Sway, DesktopKind::Labwc),
                         [](const testing::TestParamInfo<DesktopKind>& info) { return DesktopName(info.param); });

// The desktop, and the part of it that is ended.
class StreamEnded : public OnWlrootsDesktop,
                    public testing::WithParamInterface<std::tuple<DesktopKind, const char*>> {
protected:
    StreamEnded() : OnWlrootsDesktop(std::get<0>(GetParam())) {}
    const char* Part() const { return std::get<1>(GetParam()); }
};

TEST_P(StreamEnded, TheNextTickFailsWithAMessageAndStopStillWorks)
{
    StandUp();
    OpenClient();
    StartSending();
    ASSERT_TRUE(WaitUntil([&] { return CountSaved(saved) >= 2; }, 30s))
        << server->Output() << client->Output() << desktop->Logs();
    desktop->StopPart(Part());
    const std::size_t beforeEnd = CountSaved(saved);
    ASSERT_TRUE(WaitUntil([&] { return OpenBoxes() == 1; }, 10s))
        << "no message after " << Part() << " ended; frames saved since: " << CountSaved(saved) - beforeEnd
        << "\n" << client->Output() << desktop->Logs();
    EXPECT_TRUE(client->Running()) << client->Output();
    CloseBoxAndStop();
    EXPECT_EQ(OpenBoxes(), 0u);
    EXPECT_TRUE(client->Running()) << client->Output();
}

INSTANTIATE_TEST_SUITE_P(Parts, StreamEnded,
                         testing::Combine(testing::Values(DesktopKind::Sway, DesktopKind::Labwc),
                                          testing::Values("portal-backend", "pipewire")),
                         [](const testing::TestParamInfo<std::tuple<DesktopKind, const char*>>& info) {
                             std::string name = std::get<1>(info.param);
                             std::erase(name, '-');
                             return DesktopName(std::get<0>(info.param)) + "_" + name;
                         });

} // namespace
