#pragma once
// The nearest-neighbour stretch's one rule, shared by the stretched decode and the picking of
// the shown pixels: whole rows and columns are dropped or repeated, never filtered.

#include <cstdint>

// The source row or column shown at position dest of a destination destSize long.
constexpr int NearestSource(int dest, int sourceSize, int destSize)
{
    return static_cast<int>(std::int64_t{dest} * sourceSize / destSize);
}
