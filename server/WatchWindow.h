#pragma once
// The window of client-server --view: the newest frame of each client that sends, one filling
// the window or several tiled, and a status line with the frames per second, the frames dropped
// and the clients. Fed on its own thread; it never touches the network.

#include "FrameTile.h"
#include "PeerAddress.h"
#include "ReceptionWatcher.h"

#include <QGridLayout>
#include <QLabel>
#include <QWidget>

#include <chrono>
#include <map>

// Columns and rows for that many tiles: as square as it gets, wider than tall.
struct TileGrid {
    int columns = 0;
    int rows = 0;
};
TileGrid GridFor(int tiles);

// "12.0 frames/s, 3 frames dropped, 2 clients"
QString StatusText(double framesPerSecond, std::uint64_t framesDropped, std::size_t clients);

class WatchWindow final : public QWidget {
public:
    // port: where clients send, for the text shown until the first frame comes.
    explicit WatchWindow(std::uint16_t port, QWidget* parent = nullptr);

    // The newest frame of a client; its tile appears with its first frame.
    void ShowFrame(const PeerAddress& from, QImage frame);
    // Updates the status line and takes away the tiles of clients that no longer send.
    void ShowStatus(const ReceptionStatus& status);

    // null when that client has no tile.
    FrameTile* TileOf(const PeerAddress& peer) const;
    std::size_t TileCount() const noexcept { return tiles_.size(); }
    QLabel* StatusLine() const noexcept { return status_; }
    QGridLayout* Tiles() const noexcept { return grid_; }

private:
    void Arrange();
    void ShowStatusText(const QString& text);

    QGridLayout* grid_;
    QLabel* waiting_;
    QLabel* status_;
    std::map<PeerAddress, FrameTile*> tiles_;
    std::uint64_t previousComplete_ = 0;
    std::chrono::steady_clock::time_point previousAt_;
};
