/*
 * Gives the shared acknowledgement bus its decoder, which turns a raw-dial request frame into a
 * block index.
 */
#include "qzble/install/RawDialTransferAckBus.hpp"

#include "qzble/support/ByteReader.hpp"

namespace qzble {

RawDialTransferAckBus::RawDialTransferAckBus()
    : detail::TransferAckBus(&RawDialTransferAckBus::decodeIndex) {}

std::optional<std::int64_t> RawDialTransferAckBus::decodeIndex(const Bytes& frame) {
    ByteReader reader(frame);
    // A frame shorter than four bytes, or one whose first byte is not 0xB0, yields nothing.
    if (reader.readU8() != 0xB0 || !reader.skip(1)) return std::nullopt;
    const auto index = reader.readU16();
    if (!index) return std::nullopt;
    return *index;
}

}  // namespace qzble
