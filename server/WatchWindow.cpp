#include "WatchWindow.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TileGrid GridFor(int tiles)
{
    if (tiles <= 0)
        return {};
    // Rounding the root up, then the rows up, always leaves room for every tile: 5 tiles give 3
    // columns and (5 + 2) / 3 = 2 rows, with one cell empty.
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(tiles))));
    return {columns, (tiles + columns - 1) / columns};
}

QString StatusText(double framesPerSecond, std::uint64_t framesDropped, std::size_t clients)
{
    return QStringLiteral("%1 frames/s, %2 frame%3 dropped, %4 client%5")
        .arg(framesPerSecond, 0, 'f', 1)
        .arg(framesDropped)
        .arg(framesDropped == 1 ? QLatin1String() : QLatin1String("s"))
        .arg(clients)
        .arg(clients == 1 ? QLatin1String() : QLatin1String("s"));
}

WatchWindow::WatchWindow(std::uint16_t port, QWidget* parent)
    : QWidget(parent), grid_(new QGridLayout), waiting_(new QLabel(this)), status_(new QLabel(this)),
      previousAt_(std::chrono::steady_clock::now())
{
    setWindowTitle(QStringLiteral("client-server"));
    setAccessibleName(QStringLiteral("Frames clients send"));
    setAccessibleDescription(QStringLiteral("The newest frame of each client that sends its screen to this server"));
    waiting_->setText(QStringLiteral("Waiting for a client to send its screen to UDP port %1").arg(port));
    waiting_->setAlignment(Qt::AlignCenter);
    waiting_->setAccessibleName(QStringLiteral("Waiting"));
    waiting_->setAccessibleDescription(QStringLiteral("Shown until the first frame of a client arrives"));
    ShowStatusText(StatusText(0, 0, 0));
    status_->setAccessibleDescription(QStringLiteral("Frames received per second, frames dropped and the clients sending"));
    grid_->setSpacing(4);
    grid_->setContentsMargins(0, 0, 0, 0);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(waiting_, 1);
    layout->addLayout(grid_, 1);
    layout->addWidget(status_);
    resize(960, 640);
}

void WatchWindow::ShowFrame(const PeerAddress& from, QImage frame)
{
    // The lookup inserts a null pointer for an unknown client, which marks its first frame. The
    // reference writes the new tile into the map, so Arrange already finds it there.
    auto& tile = tiles_[from];
    if (tile == nullptr) {
        tile = new FrameTile(QString::fromStdString(PeerText(from)), this);
        Arrange();
    }
    tile->ShowFrame(std::move(frame));
}

void WatchWindow::ShowStatus(const ReceptionStatus& status)
{
    // The rate covers the time since the last status: 24 more frames in 2 seconds make 12.0. When
    // no time has passed it is 0 rather than a division by zero.
    const std::chrono::duration<double> elapsed = status.at - previousAt_;
    const double rate =
        elapsed.count() > 0 ? static_cast<double>(status.framesComplete - previousComplete_) / elapsed.count() : 0;
    previousComplete_ = status.framesComplete;
    previousAt_ = status.at;
    ShowStatusText(StatusText(rate, status.framesDropped, status.peers.size()));

    bool gone = false;
    for (auto tile = tiles_.begin(); tile != tiles_.end();) {
        // The binary search relies on status.peers being sorted in the order that < gives
        // addresses.
        if (std::binary_search(status.peers.begin(), status.peers.end(), tile->first)) {
            ++tile;
            continue;
        }
        // Deleting a widget also takes it out of its parent and layout; the map entry has to go
        // with it, or Arrange would use a dangling pointer.
        delete tile->second;
        tile = tiles_.erase(tile);
        gone = true;
    }
    if (gone)
        Arrange();
}

FrameTile* WatchWindow::TileOf(const PeerAddress& peer) const
{
    const auto tile = tiles_.find(peer);
    return tile == tiles_.end() ? nullptr : tile->second;
}

void WatchWindow::ShowStatusText(const QString& text)
{
    status_->setText(text);
    // A label's accessible name hides its text: the name carries the figures too.
    status_->setAccessibleName(QStringLiteral("Status: ") + text);
}

void WatchWindow::Arrange()
{
    // Taking a tile out of the layout neither deletes nor hides it; it remains a child of the
    // window and is placed again below.
    for (const auto& [peer, tile] : tiles_)
        grid_->removeWidget(tile);
    const TileGrid grid = GridFor(static_cast<int>(tiles_.size()));
    int index = 0;
    for (const auto& [peer, tile] : tiles_) {
        // Tiles follow the map's address order, not their arrival, so a new client can move the
        // others. With 3 columns, index 4 lands in row 1, column 1. With no tiles columns is 0,
        // but then the loop body never divides by it.
        grid_->addWidget(tile, index / grid.columns, index % grid.columns);
        tile->show();
        ++index;
    }
    // Stretch only the cells in use, so the tiles share the window evenly.
    for (int column = 0; column < grid_->columnCount(); ++column)
        grid_->setColumnStretch(column, column < grid.columns ? 1 : 0);
    // A grid layout does not shrink its row and column counts when widgets leave, so the stretch
    // of cells used earlier has to be set back to 0.
    for (int row = 0; row < grid_->rowCount(); ++row)
        grid_->setRowStretch(row, row < grid.rows ? 1 : 0);
    waiting_->setVisible(tiles_.empty());
}
