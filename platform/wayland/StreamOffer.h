#pragma once
// Private to the portal source: what Client asks of the screen-cast stream. The picture sent at
// a tick is the stream's newest, so the stream need run only a few times a second: fast enough
// that the newest is fresh when a tick takes it, slow enough that the compositor, which renders
// and copies the whole screen for every picture it delivers, hardly notices. Each side of a link
// offers ranges; the producer's choice within what both allow is what the stream runs with.

#include <array>
#include <cstdint>

struct spa_pod;
struct spa_pod_builder;

// The most pictures a second asked for (maxFramerate). On a headless sway with a full-screen window
// redrawn 60 times a second, 5 cost the desktop 0.011 CPU-s/s more in the compositor (30, the
// portal's own rate, 0.046; 10, 0.020), and a picture was 28 to 222 ms old at its frame's first
// datagram (10: 38 to 146 ms): the fewest that keep a picture well within 350 ms old.
inline constexpr int StreamPicturesPerSecond = 5;
// Buffers asked for: the newest one kept, one more still being read while a newer comes, and
// two for the compositor to fill meanwhile. With the wlroots portal's default of 2 it delivered
// fewer than it was asked for (4.6 a second of 8) and pictures up to 321 ms old.
inline constexpr int StreamBuffers = 4;

// Raw video in every layout read here, the preferred first, of any size, its picture rate left
// to the producer (a rate fixed at 0/1 means "as the screen changes") but at most
// StreamPicturesPerSecond. A producer that knows no maxFramerate ignores it.
const spa_pod* BuildFormatOffer(spa_pod_builder& builder);
// Buffers in memory that can be mapped, in two requests taken in order: StreamBuffers of them
// where the producer allows that many, else as many as the producer chooses within its own range.
std::array<const spa_pod*, 2> BuildBufferRequests(spa_pod_builder& builder);
