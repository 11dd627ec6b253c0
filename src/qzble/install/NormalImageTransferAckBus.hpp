#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "qzble/install/detail/TransferAckBus.hpp"

namespace qzble {

/// Normal-image block requests (frames beginning 0xAD; the index joins the decimal digits of bytes 2 and 3),
/// handed to the transfer in progress or kept (the newest 32) until one listens. Build with
/// `std::make_shared`.
class NormalImageTransferAckBus : public detail::TransferAckBus {
  public:
    NormalImageTransferAckBus();
    /// The block index a frame asks for; nothing for a frame that is no request of this bus.
    static std::optional<std::int64_t> decodeIndex(const Bytes& frame);
};

}  // namespace qzble
