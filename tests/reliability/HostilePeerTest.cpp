// A server that sends everything a record can carry and more, and a stranger that floods the
// window with well-formed frames: the window stays up, keeps its memory, shows only the
// server's valid frames and answers clicks.

#include "FormFixture.h"
#include "EndpointProbe.h"
#include "JpegFiles.h"
#include "ReferenceJpeg.h"
#include "PeerTraffic.h"

#include <QPushButton>

#include <atomic>
#include <functional>
#include <algorithm>
#include <climits>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Datagrams = std::vector<std::vector<std::uint8_t>>;

std::vector<std::uint8_t> Sized(std::vector<std::uint8_t> datagram, std::size_t length)
{
    datagram.resize(length, 0xEE);
    return datagram;
}

Datagrams Join(std::initializer_list<Datagrams> parts)
{
    Datagrams all;
    for (const Datagrams& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One round of what a hostile server sends: announcements no frame needs, records cut short or
// padded past the endpoint's buffer, chunks outside the frame, and complete frames that are
// not pictures the window may show.
Datagrams HostileRound()
{
    const std::string_view start = Command::ServerToClientStart;
    const std::vector<std::uint8_t> picture = SolidJpeg(QColor(200, 30, 30), 64, 48);
    std::vector<std::uint8_t> noise(5000);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
    return Join({
        {ControlRecord(start, 1, INT_MAX), ControlRecord(start, INT_MAX, 0), ControlRecord(start, INT_MIN, INT_MIN),
         ControlRecord(start, -1, 5000), ControlRecord(start, 3, -5000), ControlRecord(start, INT_MAX, INT_MAX)},
        {{}, {0x53}, Sized(ControlRecord(start, 3, 5000), 10), Sized(ControlRecord(start, 3, 5000), 20),
         Sized(ControlRecord(start, 3, 5000), 39), Sized(ChunkRecordDeclaring(0, 2048), 2087),
         Sized(ControlRecord(start, INT_MAX, INT_MAX), 8193), Sized(ControlRecord(start, INT_MAX, INT_MAX), 9000),
         Sized(ControlRecord(start, INT_MAX, INT_MAX), 65507)},
        {ControlRecord(start, 3, 5000), ChunkRecordDeclaring(3, 100), ChunkRecordDeclaring(-1, 100),
         ChunkRecordDeclaring(INT_MAX, 100), ChunkRecordDeclaring(INT_MIN, 100), ChunkRecordDeclaring(0, 2049),
         ChunkRecordDeclaring(0, -1), ChunkRecordDeclaring(0, INT_MAX), ChunkRecordDeclaring(0, INT_MIN),
         ChunkRecordDeclaring(0, 2048), ChunkRecordDeclaring(1, 2048), ChunkRecordDeclaring(2, 904),
         ControlRecord(Command::ServerToClientStop, INT_MAX, 0), ControlRecord(Command::ServerToClientStop, 3, 5000)},
        ServerFrameDatagrams(WithDeclaredSize(picture, 65000, 65000)),
        ServerFrameDatagrams(noise),
        ServerFrameDatagrams(std::vector<std::uint8_t>(3000, 0)),
    });
}

class PeerTest : public FormTest {
protected:
    std::vector<std::vector<std::uint8_t>> framesShown;

    void SetUp() override
    {
        FormTest::SetUp();
        // The same window, also told the bytes of every frame it shows.
        TForm1Environment environment = LoopbackEnvironment(localPort, server.Port(), errors);
        environment.frameShown = [this](std::span<const std::uint8_t> frame) { framesShown.emplace_back(frame.begin(), frame.end()); };
        form = std::make_unique<TForm1>(nullptr, std::move(environment));
    }

    void StartViewing()
    {
        form->Edit1->setText(QStringLiteral("127.0.0.1"));
        ChooseMode(tmServerToClient);
        form->show();
        Click(form->btnStart);
        ASSERT_TRUE(IsBusy(false));
        ASSERT_EQ(ServerReceives(100ms).size(), 2u); // the two requests
    }

    QColor Centre() { return form->Image1->grab().toImage().pixelColor(400, 300); }

    // Sends the frame until the area shows its colour, a few times at most (loopback may still
    // drop a datagram on a loaded machine).
    bool ShowFrame(QColor colour)
    {
        const Datagrams frame = ServerFrameDatagrams(SolidJpeg(colour));
        for (int attempt = 0; attempt < 5; ++attempt) {
            SendPaced(server, localPort, frame);
            if (QTest::qWaitFor([&] { return Near(Centre(), colour); }, 1000))
                return true;
        }
        return false;
    }

    std::size_t TimesShown(const std::vector<std::uint8_t>& jpeg) const
    {
        return static_cast<std::size_t>(std::count(framesShown.begin(), framesShown.end(), jpeg));
    }
};

TEST_F(PeerTest, HostileServerLeavesTheWindowUpWithinItsMemoryAndTheValidFramesThatFollowAreShown)
{
    StartViewing();
    const QColor grey(128, 128, 128);
    ASSERT_TRUE(ShowFrame(grey)); // the first decode's memory is part of the baseline

    ResetPeakResidentSize();
    const long before = StatusKilobytes("VmRSS");
    const Datagrams round = HostileRound();
    constexpr int Rounds = 40;
    for (int i = 0; i < Rounds; ++i) {
        SendPaced(server, localPort, round);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ServerReceives(500ms); // lets the window work off what is queued
    EXPECT_TRUE(Near(Centre(), grey)) << "the hostile frames changed the picture";

    for (const QColor colour : {QColor(30, 60, 220), QColor(40, 200, 60), QColor(230, 220, 40)})
        EXPECT_TRUE(ShowFrame(colour)) << "a valid frame after the hostile ones was not shown: " << colour.name().toStdString();
    const long growth = StatusKilobytes("VmHWM") - before;
    std::printf("hostile server: %d rounds of %zu datagrams, peak resident size grew by %ld kB\n", Rounds,
                round.size(), growth);
    EXPECT_LT(growth, 50 * 1024);
    EXPECT_TRUE(IsBusy(false));
    EXPECT_TRUE(errors->shown.empty()) << errors->shown.front();
}

// A Start at the accepted bound costs nothing until chunks come: the picture keeps its frame
// through one such Start and through a thousand more a second, and the next valid frame is shown.
TEST_F(PeerTest, StartsAtTheBoundWithNothingAfterThemChangeNothingAndTheNextFrameIsShown)
{
    StartViewing();
    ASSERT_TRUE(ShowFrame(QColor(128, 128, 128)));
    const std::size_t before = framesShown.size();

    const auto atTheBound = ControlRecord(Command::ServerToClientStart, MaxChunkCount, MaxFrameSize);
    server.SendTo(localPort, atTheBound.data(), atTheBound.size());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 1000; ++i) {
        server.SendTo(localPort, atTheBound.data(), atTheBound.size());
        std::this_thread::sleep_for(1ms);
        if (i % 50 == 49)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(framesShown.size(), before);
    const std::vector<std::uint8_t> next = SolidJpeg(QColor(30, 60, 220));
    ASSERT_TRUE(ShowFrame(QColor(30, 60, 220)));
    EXPECT_EQ(framesShown.size(), before + 1);
    EXPECT_EQ(TimesShown(next), 1u);
    EXPECT_TRUE(errors->shown.empty()) << errors->shown.front();
}

// A stranger floods the window with well-formed frames while the server sends its own. The flood
// is short here; its figures over 30 s (share of the server's frames shown, click latency) are
// the benchmark suite's.
TEST_F(PeerTest, FloodFromAnotherAddressIsNeverShownWhileTheServersFramesAreAndClicksAreHandled)
{
    StartViewing();
    QPushButton probe(QStringLiteral("probe"));
    probe.show();
    const std::vector<std::uint8_t> strangers = SolidJpeg(QColor(255, 0, 0));
    const std::vector<std::uint8_t> servers[] = {SolidJpeg(QColor(30, 60, 220)), SolidJpeg(QColor(40, 200, 60))};
    const std::vector<std::uint8_t> last = SolidJpeg(QColor(230, 220, 40));
    constexpr long FramesBeforeTheLast = 20;

    const Datagrams strangersFrame = ServerFrameDatagrams(strangers);
    Sender stranger("127.0.0.2", 120s, [&](const LoopbackPeer& peer, std::atomic<long>& sent) {
        for (const auto& datagram : strangersFrame) {
            peer.SendTo(localPort, datagram.data(), datagram.size());
            ++sent;
        }
    });
    // Frames of alternating colour every 150 ms, as a server showing a changing screen would, then
    // the last frame over and over until it is seen.
    const Datagrams serverFrames[] = {ServerFrameDatagrams(servers[0]), ServerFrameDatagrams(servers[1])};
    const Datagrams lastFrame = ServerFrameDatagrams(last);
    Sender serverSide("127.0.0.1", 120s, [&](const LoopbackPeer& peer, std::atomic<long>& sent) {
        const long frame = sent++;
        SendPaced(peer, localPort, frame < FramesBeforeTheLast ? serverFrames[frame % 2] : lastFrame);
        std::this_thread::sleep_for(150ms);
    });

    int clicksPosted = 0, clicksHandled = 0;
    QObject::connect(&probe, &QPushButton::clicked, [&] { ++clicksHandled; });
    QTimer click;
    QObject::connect(&click, &QTimer::timeout, [&] {
        ++clicksPosted;
        PostClick(probe);
    });
    click.start(500);
    const bool lastShown = QTest::qWaitFor([&] { return TimesShown(last) > 0; }, 60000);
    click.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicksHandled == clicksPosted; }, 10000))
        << clicksHandled << " of " << clicksPosted << " clicks handled";

    // Stop itself is a click on the flooded window.
    PostClick(*form->btnStop);
    EXPECT_TRUE(QTest::qWaitFor([&] { return IsIdle(); }, 10000));
    stranger.Stop();
    serverSide.Stop();

    std::printf("flood: %ld datagrams from 127.0.0.2, %llu refused by the listener; server frames sent %ld, shown %zu; "
                "%d clicks; endpoint dropped %llu\n",
                stranger.Sent(), static_cast<unsigned long long>(EndpointProbe::Refused(form->IdUDPServer1)), serverSide.Sent(),
                framesShown.size(), clicksPosted, static_cast<unsigned long long>(EndpointProbe::Dropped(form->IdUDPServer1)));
    EXPECT_EQ(stranger.Failure(), "");
    EXPECT_EQ(serverSide.Failure(), "");
    EXPECT_TRUE(lastShown) << "the server's last frame was never shown";
    EXPECT_EQ(TimesShown(strangers), 0u) << "a frame from another address was shown";
    EXPECT_EQ(TimesShown(servers[0]) + TimesShown(servers[1]) + TimesShown(last), framesShown.size());
    EXPECT_GT(TimesShown(servers[0]), 0u);
    EXPECT_GT(TimesShown(servers[1]), 0u);
    EXPECT_GT(clicksPosted, 0);
    EXPECT_GT(EndpointProbe::Refused(form->IdUDPServer1), 0u) << "the flood was no flood";
}

} // namespace
