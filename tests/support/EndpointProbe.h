#pragma once
// The one place tests and benchmarks look at what an endpoint's listener threw away.

#include "UdpEndpoint.h"

#include <cstdint>

struct EndpointProbe {
    // Too long, or the queue was full.
    static std::uint64_t Dropped(const UdpEndpoint& endpoint) noexcept { return endpoint.dropped_.load(); }
    // Not from the accepted source, with the strangers' allowance taken.
    static std::uint64_t Refused(const UdpEndpoint& endpoint) noexcept { return endpoint.refused_.load(); }
};
