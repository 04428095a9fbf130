#pragma once
// The picture area: shows the latest complete frame from the server, stretched over 800 by 600
// pixels, or plain white. It lives inside its panel and centres itself there. A frame is decoded
// when the area is next painted, straight into the window's backing store where it can be; a
// repaint of the same frame decodes it once more into a picture kept for every later repaint. A
// frame replaced before its first paint is never decoded.

#include "jpeg/JpegPlaneDecoder.h"
#include "jpeg/JpegImage.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>

class QPainter;

inline constexpr int ViewWidth = 800;
inline constexpr int ViewHeight = 600;

class TImage : public QWidget {
    Q_OBJECT

public:
    // Receives a failure of painting, which cannot be raised out of the paint itself. It is
    // called from the event loop after the paint, never from inside it.
    using ErrorReporter = std::function<void(const std::exception& error)>;

    explicit TImage(QWidget* parent = nullptr);

    void SetErrorReporter(ErrorReporter reporter);

    // Sizes the area to ViewWidth by ViewHeight, centres it in its panel (the parent widget) and
    // makes it white. Throws std::logic_error without a parent.
    void SetUpView();
    // Loads a picture of its own from every byte of FrameStream, which is only borrowed, and puts
    // it on show; only the header is parsed now. Throws EJPEG for a header that cannot be parsed,
    // leaving the area unchanged.
    void ShowFrame(std::span<const std::uint8_t> FrameStream);
    // Makes the area white again.
    void ClearView();

    // How many decodes of frames this area has made so far.
    int DecodedFrames() const noexcept { return decodedFrames_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct FramePicture {
        TJPEGImage FrameImage;
        bool TriedStore = false; // its first paint tried the window's backing store
        bool Decoded = false; // into pixels_; also after a failed decode, which is not tried again
        bool Complete = false; // decoded without an error: every pixel of the picture is opaque
    };

    // Decodes frame straight into the backing store painter paints on, saving the copy of the
    // picture into it. False where that store is not one the area maps onto pixel for pixel, or
    // where the decode failed: then pixels_ holds what it wrote, as DecodeFrame leaves a failed
    // decode, and the failure is reported.
    bool DecodeIntoStore(QPainter& painter, FramePicture& frame);
    void DecodeFrame(FramePicture& frame);
    // False where the memory for pixels_ could not be had.
    bool AllocatePixels();
    void ReportLater(std::exception_ptr error);

    std::optional<FramePicture> frame_; // none: the white picture
    // The decoded frame, stretched; rows a failed decode never reached are transparent. One
    // buffer for every frame: a fresh 1.9 MB picture per frame costs its page faults each time.
    QImage pixels_;
    // The decoder's band memory, kept from one frame to the next as the pixels are.
    JpegPlaneDecoder::BandMemory bandMemory_;
    ErrorReporter reportError_;
    int decodedFrames_ = 0;
};
