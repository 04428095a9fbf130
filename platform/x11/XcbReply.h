#pragma once
// Private to the screen source: ownership of what xcb hands out with malloc.

#include <cstdlib>
#include <memory>

struct FreeWithStdFree {
    void operator()(void* pointer) const noexcept { std::free(pointer); }
};

// An xcb reply or error; null when the request failed.
template <typename T>
using XcbReply = std::unique_ptr<T, FreeWithStdFree>;
