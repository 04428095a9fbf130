// A server that sends everything a record can carry and more, and a stranger that floods the
// window with well-formed frames: the window stays up, keeps its memory, shows only the
// server's valid frames and answers clicks.

#include "FormFixture.h"
#include "JpegSamples.h"
#include "PeerTraffic.h"

#include <QPushButton>

#include <atomic>
#include <functional>
#include <climits>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Datagrams = std::vector<std::vector<std::uint8_t>>;

std::vector<std::uint8_t> Control(std::string_view command, std::int32_t count, std::int32_t size)
{
    const ControlBytes record = BuildControlPacket(command, count, size);
    return {record.begin(), record.end()};
}

std::vector<std::uint8_t> RawChunk(std::int32_t index, std::int32_t dataSize)
{
    ChunkBytes record = BuildChunkPacket(Command::ServerToClientContinue, index, {});
    for (int i = 0; i < 4; ++i)
        record[2084 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(dataSize) >> (8 * i));
    return {record.begin(), record.end()};
}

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
        {Control(start, 1, INT_MAX), Control(start, INT_MAX, 0), Control(start, INT_MIN, INT_MIN),
         Control(start, -1, 5000), Control(start, 3, -5000), Control(start, INT_MAX, INT_MAX)},
        {{}, {0x53}, Sized(Control(start, 3, 5000), 10), Sized(Control(start, 3, 5000), 20),
         Sized(Control(start, 3, 5000), 39), Sized(RawChunk(0, 2048), 2087),
         Sized(Control(start, INT_MAX, INT_MAX), 8193), Sized(Control(start, INT_MAX, INT_MAX), 9000),
         Sized(Control(start, INT_MAX, INT_MAX), 65507)},
        {Control(start, 3, 5000), RawChunk(3, 100), RawChunk(-1, 100), RawChunk(INT_MAX, 100), RawChunk(INT_MIN, 100),
         RawChunk(0, 2049), RawChunk(0, -1), RawChunk(0, INT_MAX), RawChunk(0, INT_MIN), RawChunk(0, 2048),
         RawChunk(1, 2048), RawChunk(2, 904), Control(Command::ServerToClientStop, INT_MAX, 0),
         Control(Command::ServerToClientStop, 3, 5000)},
        FrameDatagrams(WithDeclaredSize(picture, 65000, 65000)),
        FrameDatagrams(noise),
        FrameDatagrams(std::vector<std::uint8_t>(3000, 0)),
    });
}

class PeerTest : public FormTest {
protected:
    void StartViewing()
    {
        form->Edit1->setText("127.0.0.1");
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
        const Datagrams frame = FrameDatagrams(SolidJpeg(colour));
        for (int attempt = 0; attempt < 5; ++attempt) {
            SendPaced(server, localPort, frame);
            if (QTest::qWaitFor([&] { return Near(Centre(), colour); }, 1000))
                return true;
        }
        return false;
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

// Presses and releases the left button over the button through the event queue, as the window
// system would: the click is handled when the event loop gets to it.
void PostClick(QPushButton& button)
{
    const QPointF at(button.width() / 2.0, button.height() / 2.0);
    QCoreApplication::postEvent(&button, new QMouseEvent(QEvent::MouseButtonPress, at, button.mapToGlobal(at),
                                                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(&button, new QMouseEvent(QEvent::MouseButtonRelease, at, button.mapToGlobal(at),
                                                         Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Sends datagrams from a thread until told to stop or until the time is up; counts what it sent.
class Sender {
public:
    Sender(const char* address, std::chrono::seconds length, std::function<void(const LoopbackPeer&, std::atomic<long>&)> round)
        : thread_([this, address, length, round = std::move(round)] {
              try {
                  const LoopbackPeer peer(address);
                  const auto end = std::chrono::steady_clock::now() + length;
                  while (!over_ && std::chrono::steady_clock::now() < end)
                      round(peer, sent_);
              } catch (const std::exception& error) {
                  failure_ = error.what();
              }
          })
    {
    }
    ~Sender() { Stop(); }
    void Stop()
    {
        over_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    long Sent() const { return sent_; }
    const std::string& Failure() const { return failure_; }

private:
    std::atomic<bool> over_{false};
    std::atomic<long> sent_{0};
    std::string failure_;
    std::thread thread_;
};

TEST_F(PeerTest, FloodFromAnotherAddressIsNeverShownWhileTheServersFramesAreAndClicksAreHandled)
{
    StartViewing();
    QPushButton probe("probe");
    probe.show();
    constexpr auto FloodLength = 30s;
    const QColor red(255, 0, 0), colours[] = {QColor(30, 60, 220), QColor(40, 200, 60)};

    // The stranger sends red frames as fast as it can; the server a frame of alternating colour
    // every 150 ms, as a server showing a changing screen would.
    const Datagrams redFrame = FrameDatagrams(SolidJpeg(red));
    Sender stranger("127.0.0.2", FloodLength, [&](const LoopbackPeer& peer, std::atomic<long>& sent) {
        for (const auto& datagram : redFrame) {
            peer.SendTo(localPort, datagram.data(), datagram.size());
            ++sent;
        }
    });
    const Datagrams serverFrames[] = {FrameDatagrams(SolidJpeg(colours[0])), FrameDatagrams(SolidJpeg(colours[1]))};
    Sender serverSide("127.0.0.1", FloodLength, [&](const LoopbackPeer& peer, std::atomic<long>& sent) {
        SendPaced(peer, localPort, serverFrames[sent++ % 2]);
        std::this_thread::sleep_for(150ms);
    });

    // The window runs its own event loop meanwhile; timers look at the picture and click.
    QEventLoop loop;
    int redSeen = 0, framesShown = 0, longestGapMs = 0, clicks = 0;
    std::chrono::milliseconds slowestClick{0};
    QColor lastColour = Centre();
    auto lastChange = std::chrono::steady_clock::now();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        const QColor seen = Centre();
        const auto now = std::chrono::steady_clock::now();
        redSeen += Near(seen, red) ? 1 : 0;
        if ((Near(seen, colours[0]) || Near(seen, colours[1])) && !Near(seen, lastColour)) {
            ++framesShown;
            longestGapMs = std::max(longestGapMs, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastChange).count()));
            lastChange = now;
            lastColour = seen;
        }
    });
    look.start(40);
    bool clicked = false;
    auto clickPosted = std::chrono::steady_clock::now();
    QObject::connect(&probe, &QPushButton::clicked, [&] {
        clicked = true;
        ++clicks;
        slowestClick = std::max(slowestClick, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clickPosted));
    });
    QTimer click;
    QObject::connect(&click, &QTimer::timeout, [&] {
        if (!clicked && clicks > 0)
            slowestClick = std::chrono::milliseconds::max(); // the last click was never handled
        clicked = false;
        clickPosted = std::chrono::steady_clock::now();
        PostClick(probe);
    });
    click.start(500);
    QTimer::singleShot(FloodLength - 1s, &loop, &QEventLoop::quit);
    const auto begun = std::chrono::steady_clock::now();
    loop.exec();
    look.stop();
    click.stop();

    // Stop itself is a click on the flooded window.
    const auto stopPosted = std::chrono::steady_clock::now();
    PostClick(*form->btnStop);
    const bool stopped = QTest::qWaitFor([&] { return IsIdle(); }, 5000);
    const auto stopLatency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopPosted);
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun);
    stranger.Stop();
    serverSide.Stop();

    std::printf("flood: %ld datagrams from 127.0.0.2 in %lld s; server frames sent %ld, seen shown %d, longest gap "
                "%d ms; %d clicks, slowest %lld ms; Stop handled in %lld ms; endpoint dropped %llu\n",
                stranger.Sent(), static_cast<long long>(ran.count()), serverSide.Sent(), framesShown, longestGapMs,
                clicks, static_cast<long long>(slowestClick.count()), static_cast<long long>(stopLatency.count()),
                static_cast<unsigned long long>(form->IdUDPServer1.DroppedCount()));
    EXPECT_EQ(stranger.Failure(), "");
    EXPECT_EQ(serverSide.Failure(), "");
    EXPECT_EQ(redSeen, 0) << "a frame from another address was shown";
    EXPECT_GT(framesShown, serverSide.Sent() / 4) << "the server's frames were drowned by the flood";
    EXPECT_LT(longestGapMs, 3000) << "for seconds no new frame of the server was shown";
    EXPECT_GT(clicks, 40);
    EXPECT_LT(slowestClick, 200ms);
    EXPECT_TRUE(stopped);
    EXPECT_LT(stopLatency, 200ms);
    EXPECT_GT(stranger.Sent(), 100000) << "the flood was no flood";
}

} // namespace
