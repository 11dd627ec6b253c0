#pragma once

namespace qzble {

/// Builder of the ring-tone answers and requests; stateless. Its commands come with the service.
struct RingCommandBuilder {};

}  // namespace qzble
