#pragma once
// The program's receive path without a socket or a window: recognition, reassembly, ShowFrame
// into a picture area in its panel, and the paint that decodes a frame, into an offscreen image.
// Needs a QApplication.

#include "DatagramScript.h"
#include "FrameReassembly.h"
#include "FrameView.h"

#include <QFrame>
#include <QImage>

#include <cstdint>

class ReceivePath {
public:
    static constexpr std::uint32_t ServerAddress = 0x0100007F; // 127.0.0.1, network order
    static constexpr std::uint32_t OtherAddress = 0x0200007F;  // 127.0.0.2

    ReceivePath();

    // Handles one datagram as the receive handler does; when it put a frame on show, the area is
    // painted before the next one, as the event loop would.
    void Receive(const ScriptedDatagram& datagram);

    int ShownFrames() const noexcept { return shownFrames_; }
    int PaintFailures() const noexcept { return paintFailures_; }
    bool FrameOpen() const noexcept { return reassembly_.FrameOpen(); }
    // The picture area as last painted.
    const QImage& Painted() const noexcept { return painted_; }

private:
    void Paint();

    QFrame panel_;
    TImage* image_; // owned by the panel
    FrameReassembly reassembly_;
    QImage painted_{ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied};
    int shownFrames_ = 0;
    int paintFailures_ = 0;
    bool shownSincePaint_ = false;
};
