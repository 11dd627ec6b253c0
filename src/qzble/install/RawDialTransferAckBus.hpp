#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "qzble/install/detail/TransferAckBus.hpp"

namespace qzble {

/// Raw-dial block requests (frames beginning 0xB0; the index is bytes 2-3, big-endian), handed to the
/// transfer in progress or kept (the newest 32) until one listens. Build with `std::make_shared`.
class RawDialTransferAckBus : public detail::TransferAckBus {
  public:
    RawDialTransferAckBus();
    /// The block index a frame asks for; nothing for a frame that is no request of this bus.
    static std::optional<std::int64_t> decodeIndex(const Bytes& frame);
};

}  // namespace qzble
