#pragma once
// Zeroed memory reserved as address space: it costs no resident memory until a page of it is
// written, so a buffer can be sized to what a peer announces while it holds only what arrived.
// Pages never written read as zero.

#include <cstddef>
#include <cstdint>
#include <span>

class ReservedMemory {
public:
    ReservedMemory() = default;
    // Throws EClientError when the address space cannot be reserved. Zero bytes reserve nothing.
    explicit ReservedMemory(std::size_t size);
    ~ReservedMemory();
    ReservedMemory(ReservedMemory&& other) noexcept;
    ReservedMemory& operator=(ReservedMemory&& other) noexcept;
    ReservedMemory(const ReservedMemory&) = delete;
    ReservedMemory& operator=(const ReservedMemory&) = delete;

    std::span<std::uint8_t> Bytes() const noexcept { return {start_, size_}; }

    // Makes length bytes from offset, a multiple of the page size, zero again; the bytes after them
    // in their last page must be zero already. The first `rewritten` of them (rounded up to whole
    // pages) are written over, so their pages stay resident for the next use; the pages of the
    // rest go back to the kernel.
    void Zero(std::size_t offset, std::size_t length, std::size_t rewritten) noexcept;

private:
    void Release() noexcept;

    std::uint8_t* start_ = nullptr;
    std::size_t size_ = 0;
};
