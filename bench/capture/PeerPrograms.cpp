#include "PeerPrograms.h"

#include "RunToEnd.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace {

std::vector<std::string> Ffmpeg(const std::string& display, int width, int height, int frames, int quality,
                                const std::string& output)
{
    // passthrough: one output frame per grabbed frame, none duplicated or dropped for pacing. Their
    // timestamps are x11grab's wall clock in microseconds; in the default 1/30 s time base two frames
    // grabbed close together round to the same one, which the muxer refuses (non-monotonic DTS) and
    // ffmpeg exits 1. The input's own time base keeps them apart.
    return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-draw_mouse", "1",
            "-framerate", "30", "-video_size", std::to_string(width) + "x" + std::to_string(height),
            "-i", display + ".0+0,0", "-frames:v", std::to_string(frames), "-fps_mode", "passthrough",
            "-enc_time_base", "-1", "-pix_fmt", "yuvj420p", "-c:v", "mjpeg", "-q:v", std::to_string(quality), "-f", "mjpeg", "-y", output};
}

std::vector<std::string> GStreamer(const std::string& display, int, int, int frames, int quality,
                                   const std::string& output)
{
    return {"gst-launch-1.0", "-q", "ximagesrc", "display-name=" + display, "use-damage=false",
            "show-pointer=true", "num-buffers=" + std::to_string(frames), "!", "video/x-raw,framerate=30/1",
            "!", "videoconvert", "!", "video/x-raw,format=I420", "!", "jpegenc",
            "quality=" + std::to_string(quality), "!", "filesink", "location=" + output};
}

} // namespace

const std::vector<PeerProgram>& PeerPrograms()
{
    static const std::vector<PeerProgram> peers{{"ffmpeg", "ffmpeg", 31, 2, Ffmpeg},
                                                {"gstreamer", "gst-launch-1.0", 1, 100, GStreamer}};
    return peers;
}

std::size_t PeerFrameBytes(const PeerProgram& peer, const std::string& display, int width, int height, int quality)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("bench-peer-frame-" + std::to_string(getpid()) + ".jpg");
    RunToEndCpuMs(peer.Command(display, width, height, 1, quality, file.string()), display, std::chrono::seconds(60));
    const std::size_t bytes = std::filesystem::file_size(file);
    std::filesystem::remove(file);
    return bytes;
}

int QualityForFrameBytes(const PeerProgram& peer, const std::string& display, int width, int height,
                         std::size_t targetBytes)
{
    // Walk from the worst setting towards the best: the size grows on the way.
    const int step = peer.BestQuality > peer.WorstQuality ? 1 : -1;
    int low = peer.WorstQuality, high = peer.BestQuality; // size(low) <= size(high)
    const auto size = [&](int quality) { return PeerFrameBytes(peer, display, width, height, quality); };
    if (size(low) >= targetBytes)
        return low;
    if (size(high) <= targetBytes)
        return high;
    while ((high - low) * step > 1) {
        const int middle = low + (high - low) / 2;
        (size(middle) < targetBytes ? low : high) = middle;
    }
    const auto distance = [&](int quality) {
        const std::size_t bytes = size(quality);
        return bytes > targetBytes ? bytes - targetBytes : targetBytes - bytes;
    };
    return distance(low) <= distance(high) ? low : high;
}
