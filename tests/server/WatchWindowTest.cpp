// The watching window of client-server --view, offscreen: tiles, labels, scaling, status line,
// accessible names, and the hand-over from the server's thread.

#include "DecodedFrame.h"
#include "FrameMailbox.h"
#include "ReferenceJpeg.h"
#include "WatchWindow.h"

#include <QAccessible>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <thread>

namespace {

// Checks the watching window from its layout arithmetic up to frames that arrive from another
// thread. The layout tests call the free functions directly; the window tests push frames and
// statuses into a shown window and read back tiles, pixels and accessible texts. In the last test
// the whole path runs: the mailbox keeps the newest frame of a peer, its wake queues a call to the
// window's thread, and that call takes, decodes and shows the frame. Sizes and pixels are read
// after the event loop has run, because layouts settle through posted events.
PeerAddress Peer(const char* address, std::uint16_t port)
{
    // inet_addr gives the address in network byte order; the port is passed as a plain number,
    // 4000 appearing as :4000 in a tile's label.
    return {inet_addr(address), port};
}

QImage Solid(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

// The caller supplies the time, so a test can put two statuses seconds apart without waiting.
ReceptionStatus Status(std::uint64_t complete, std::uint64_t dropped, std::vector<PeerAddress> peers,
                       std::chrono::steady_clock::time_point at)
{
    std::sort(peers.begin(), peers.end());
    return {complete, dropped, std::move(peers), at};
}

TEST(WatchWindowLayout, TilesAreAsSquareAsTheyGetAndWiderThanTall)
{
    // The expected columns are the square root of the count rounded up, the rows what the tiles
    // then need: 5 gives 3 columns and 2 rows, 10 gives 4 columns and 3 rows.
    const struct {
        int tiles, columns, rows;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {3, 2, 2}, {4, 2, 2}, {5, 3, 2}, {9, 3, 3}, {10, 4, 3}};
    for (const auto& c : cases) {
        const TileGrid grid = GridFor(c.tiles);
        EXPECT_EQ(grid.columns, c.columns) << c.tiles << " tiles";
        EXPECT_EQ(grid.rows, c.rows) << c.tiles << " tiles";
    }
}

TEST(WatchWindowLayout, AFrameFitsItsAreaWithItsAspectKeptAndCentred)
{
    // The smaller of the two scales wins and the space left over is halved. In the taller area
    // 800x600 shrinks by half to 400x300, 300 of the 600 rows are left, and the top lands at 20 +
    // 150 = 170. A picture without size has no aspect to keep and gives the null rectangle.
    const struct {
        QSize picture;
        QRect area, fitted;
    } cases[] = {
        {{800, 600}, {0, 0, 400, 300}, {0, 0, 400, 300}},     // same aspect, shrunk
        {{800, 600}, {0, 0, 800, 300}, {200, 0, 400, 300}},   // wider area: bars left and right
        {{800, 600}, {10, 20, 400, 600}, {10, 170, 400, 300}}, // taller area: bars above and below
        {{320, 200}, {0, 0, 1280, 800}, {0, 0, 1280, 800}},   // enlarged
        {{0, 0}, {0, 0, 100, 100}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FittedRect(c.picture, c.area), c.fitted)
            << c.picture.width() << "x" << c.picture.height() << " in " << c.area.width() << "x" << c.area.height();
}

TEST(WatchWindowLayout, StatusTextCountsInWords)
{
    EXPECT_EQ(StatusText(0, 0, 0).toStdString(), "0.0 frames/s, 0 frames dropped, 0 clients");
    // The rate is rounded to one decimal, 4.96 to 5.0, and the singular belongs to exactly one;
    // zero takes the plural.
    EXPECT_EQ(StatusText(4.96, 1, 1).toStdString(), "5.0 frames/s, 1 frame dropped, 1 client");
    EXPECT_EQ(StatusText(12.34, 3, 2).toStdString(), "12.3 frames/s, 3 frames dropped, 2 clients");
}

class WatchWindowTest : public testing::Test {
protected:
    WatchWindowTest()
    {
        window.show();
        // EXPECT rather than ASSERT, which returns from the function and so does not compile in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Where a tile paints, in the window's coordinates.
    QRect PictureOf(const FrameTile& tile) const
    {
        // PictureArea is in the tile's own coordinates, so only its corner is mapped; the size is
        // the same in both systems.
        return QRect(tile.mapTo(&window, tile.PictureArea().topLeft()), tile.PictureArea().size());
    }

    WatchWindow window{5000};
};

TEST_F(WatchWindowTest, OneClientFillsTheWindowWithItsFrameScaledToFitAndLabelledWithItsAddress)
{
    const PeerAddress peer = Peer("127.0.0.1", 4000);
    window.ShowFrame(peer, Solid(400, 300, Qt::red));
    QCoreApplication::processEvents();
    FrameTile* tile = window.TileOf(peer);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->Address(), QStringLiteral("127.0.0.1:4000"));
    // The tile takes the window's width, less the margins.
    EXPECT_GT(tile->width(), window.width() * 9 / 10);
    EXPECT_GT(tile->height(), window.height() * 3 / 4);

    const QImage shot = tile->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect area = tile->PictureArea();
    const QRect fitted = FittedRect({400, 300}, area);
    ASSERT_GT(fitted.width(), 400) << "enlarged to the tile";
    EXPECT_EQ(QColor(shot.pixel(fitted.center())), QColor(Qt::red));
    // Outside the fitted frame, on the side the aspect leaves over, the tile is black.
    const QPoint bar = fitted.width() < area.width() ? QPoint(area.left() + 1, area.center().y())
                                                      : QPoint(area.center().x(), area.top() + 1);
    ASSERT_FALSE(fitted.contains(bar));
    EXPECT_EQ(QColor(shot.pixel(bar)), QColor(Qt::black));
}

TEST_F(WatchWindowTest, SeveralClientsAreTiledInAddressOrderEachWithItsNewestFrame)
{
    const PeerAddress a = Peer("127.0.0.1", 4000), b = Peer("127.0.0.2", 4000), c = Peer("127.0.0.3", 4001);
    // Shown in the order c, a, b, so a grid that followed arrival would fail. The second frame of
    // a must replace its first instead of adding a fourth tile.
    window.ShowFrame(c, Solid(64, 48, Qt::blue));
    window.ShowFrame(a, Solid(64, 48, Qt::red));
    window.ShowFrame(b, Solid(64, 48, Qt::green));
    window.ShowFrame(a, Solid(64, 48, Qt::yellow));
    QCoreApplication::processEvents();
    ASSERT_EQ(window.TileCount(), 3u);

    // Two columns, two rows: a and b above, c below left.
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    const struct {
        PeerAddress peer;
        int row, column;
        QColor colour;
    } expected[] = {{a, 0, 0, Qt::yellow}, {b, 0, 1, Qt::green}, {c, 1, 0, Qt::blue}};
    for (const auto& e : expected) {
        FrameTile* tile = window.TileOf(e.peer);
        ASSERT_NE(tile, nullptr);
        window.Tiles()->getItemPosition(window.Tiles()->indexOf(tile), &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(row, e.row) << tile->Address().toStdString();
        EXPECT_EQ(column, e.column) << tile->Address().toStdString();
        EXPECT_EQ(QColor(tile->Frame().pixel(0, 0)), e.colour) << tile->Address().toStdString();
        const QImage shot = window.grab().toImage();
        EXPECT_EQ(QColor(shot.pixel(PictureOf(*tile).center())), e.colour) << tile->Address().toStdString();
    }
    // The tiles share the window evenly.
    EXPECT_NEAR(window.TileOf(a)->width(), window.TileOf(b)->width(), 2);
    // c stands below a, so this compares the two rows; two pixels allow for sizes that do not
    // divide evenly.
    EXPECT_NEAR(window.TileOf(a)->height(), window.TileOf(c)->height(), 2);
}

TEST_F(WatchWindowTest, StatusLineGivesTheRateDropsAndClientsAndTilesOfClientsThatLeftGo)
{
    const PeerAddress a = Peer("127.0.0.1", 4000), b = Peer("127.0.0.2", 4000);
    window.ShowFrame(a, Solid(64, 48, Qt::red));
    window.ShowFrame(b, Solid(64, 48, Qt::green));
    const auto start = std::chrono::steady_clock::now();
    window.ShowStatus(Status(10, 0, {a, b}, start));
    // The rate is taken between two statuses: 20 - 10 frames in 2 seconds is 5.0. The first one
    // has no predecessor and only sets the starting point.
    window.ShowStatus(Status(20, 2, {a, b}, start + std::chrono::seconds(2)));
    EXPECT_EQ(window.StatusLine()->text().toStdString(), "5.0 frames/s, 2 frames dropped, 2 clients");
    EXPECT_EQ(window.TileCount(), 2u);

    // One more frame in one more second gives 1.0, measured from the previous status and not from
    // the start. The drops are a running total and stay at 2. Leaving a out of the peers is what
    // removes its tile.
    window.ShowStatus(Status(21, 2, {b}, start + std::chrono::seconds(3)));
    EXPECT_EQ(window.StatusLine()->text().toStdString(), "1.0 frames/s, 2 frames dropped, 1 client");
    EXPECT_EQ(window.TileOf(a), nullptr);
    ASSERT_NE(window.TileOf(b), nullptr);
    // The remaining tile gets the freed width only when the layout's events have run.
    QCoreApplication::processEvents();
    EXPECT_GT(window.TileOf(b)->width(), window.width() * 9 / 10) << "the one left fills the window";
}

TEST_F(WatchWindowTest, ScreenReadersHearWhatTilesAndTheStatusLineAre)
{
    const PeerAddress peer = Peer("10.0.0.7", 4000);
    window.ShowFrame(peer, Solid(64, 48, Qt::red));
    const struct {
        QWidget* widget;
        const char* name;
        const char* descriptionPart;
    } controls[] = {
        {window.TileOf(peer), "Screen of 10.0.0.7:4000", "newest complete frame 10.0.0.7:4000 sent"},
        {window.StatusLine(), "Status: 0.0 frames/s, 0 frames dropped, 0 clients", "frames dropped"},
        {&window, "Frames clients send", "each client"},
    };
    for (const auto& control : controls) {
        ASSERT_NE(control.widget, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control.widget);
        ASSERT_NE(accessible, nullptr) << control.name;
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), control.name);
        EXPECT_NE(accessible->text(QAccessible::Description).toStdString().find(control.descriptionPart),
                  std::string::npos)
            << accessible->text(QAccessible::Description).toStdString();
    }
    // The status line's name follows its figures.
    window.ShowStatus(Status(5, 1, {peer}, std::chrono::steady_clock::now()));
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(window.StatusLine());
    EXPECT_EQ(status->role(), QAccessible::StaticText);
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Status: ") + window.StatusLine()->text());
}

TEST(DecodedFrame, TheProgramsDecoderGivesTheFrameAtFullSize)
{
    const QImage image = DecodeFrame(SolidJpeg(320, 200, 200, 40, 40));
    ASSERT_EQ(image.size(), QSize(320, 200));
    const QColor middle = image.pixelColor(160, 100);
    // JPEG is lossy even for one flat colour, hence the tolerance.
    EXPECT_NEAR(middle.red(), 200, 6);
    EXPECT_NEAR(middle.green(), 40, 6);
    EXPECT_NEAR(middle.blue(), 40, 6);
    // Three bytes that are no JPEG must end in an exception, not in an empty image.
    EXPECT_THROW(DecodeFrame({1, 2, 3}), std::exception);
}

TEST(FrameMailbox, HoldsTheNewestFrameOfEachClientAndWakesOnceUntilTaken)
{
    int wakes = 0;
    FrameMailbox mailbox([&] { ++wakes; });
    const PeerAddress a = Peer("127.0.0.1", 4000), b = Peer("127.0.0.2", 4000);
    const std::vector<std::uint8_t> first{1}, second{2}, other{3};
    mailbox.FrameComplete(a, first);
    mailbox.FrameComplete(b, other);
    mailbox.FrameComplete(a, second);
    mailbox.StatusChanged(Status(3, 0, {a, b}, {}));
    // Four posts, one wake: the first post wakes, and the others, the status included, join what
    // is already waiting to be taken.
    EXPECT_EQ(wakes, 1);

    auto contents = mailbox.Take();
    // Asserted before the lookups below, because [] would quietly add an empty entry for a peer
    // that is missing.
    ASSERT_EQ(contents.frames.size(), 2u);
    EXPECT_EQ(contents.frames[a], second);
    EXPECT_EQ(contents.frames[b], other);
    ASSERT_TRUE(contents.status);
    EXPECT_EQ(contents.status->framesComplete, 3u);

    // Taking empties the mailbox and arms it again, so the next post wakes a second time.
    EXPECT_TRUE(mailbox.Take().frames.empty());
    mailbox.FrameComplete(a, first);
    EXPECT_EQ(wakes, 2);
}

TEST(FrameMailbox, FramesPostedFromAnotherThreadReachTheWindowThroughItsEventLoop)
{
    WatchWindow window(5000);
    // The wake callback is written before the mailbox it has to empty exists, so it reaches it
    // through this pointer, set before the thread starts.
    FrameMailbox* box = nullptr;
    FrameMailbox mailbox([&] {
        // The wake runs on the posting thread, where widgets must not be touched. The queued
        // connection moves the taking, decoding and showing to the thread the window lives in.
        QMetaObject::invokeMethod(&window, [&] {
            for (auto& [peer, frame] : box->Take().frames)
                window.ShowFrame(peer, DecodeFrame(std::move(frame)));
        }, Qt::QueuedConnection);
    });
    box = &mailbox;
    const PeerAddress peer = Peer("127.0.0.1", 4000);
    std::thread server([&] {
        for (int i = 0; i < 20; ++i)
            mailbox.FrameComplete(peer, SolidJpeg(32, 32, 0, 0, static_cast<std::uint8_t>(i * 10)));
    });
    // No events run here while the thread posts, so all twenty frames are in before the window
    // takes any. Only the newest is left by then, with a blue of 19 * 10 = 190.
    server.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.TileOf(peer) != nullptr; }, 5000));
    QCoreApplication::processEvents();
    // The last frame posted is the one on show.
    EXPECT_NEAR(window.TileOf(peer)->Frame().pixelColor(16, 16).blue(), 190, 8);
}

} // namespace
