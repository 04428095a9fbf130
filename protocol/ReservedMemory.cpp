#include "ReservedMemory.h"

#include "Errors.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

ReservedMemory::ReservedMemory(std::size_t size)
{
    if (size == 0)
        return;
    // MAP_NORESERVE: the kernel does not count the whole reservation against its overcommit
    // limit, so reserving far more than will ever be written is not refused.
    void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (start == MAP_FAILED)
        throw EClientError("Cannot reserve " + std::to_string(size) + " bytes of memory for a frame: " +
                           std::strerror(errno));
    start_ = static_cast<std::uint8_t*>(start);
    size_ = size;
}

ReservedMemory::~ReservedMemory()
{
    Release();
}

ReservedMemory::ReservedMemory(ReservedMemory&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

ReservedMemory& ReservedMemory::operator=(ReservedMemory&& other) noexcept
{
    if (this != &other) {
        Release();
        start_ = std::exchange(other.start_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void ReservedMemory::Release() noexcept
{
    if (start_ != nullptr)
        munmap(start_, size_);
    start_ = nullptr;
    size_ = 0;
}

void ReservedMemory::Zero(std::size_t offset, std::size_t length, std::size_t rewritten) noexcept
{
    static const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t rewrite = std::min(length, (rewritten + pageSize - 1) / pageSize * pageSize);
    std::uint8_t* const start = start_ + offset;
    std::fill_n(start, rewrite, std::uint8_t{0});
    // Given back, a page reads as zero again and costs nothing until written. The last page may
    // be given back whole: what lies beyond length in it is expected to be zero already.
    if (rewrite < length && madvise(start + rewrite, length - rewrite, MADV_DONTNEED) != 0)
        std::fill_n(start + rewrite, length - rewrite, std::uint8_t{0});
}
