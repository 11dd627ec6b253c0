#include "qzble/install/NormalImageTransferAckBus.hpp"

#include <string>

#include "qzble/support/ByteReader.hpp"

namespace qzble {

NormalImageTransferAckBus::NormalImageTransferAckBus()
    : detail::TransferAckBus(&NormalImageTransferAckBus::decodeIndex) {}

std::optional<std::int64_t> NormalImageTransferAckBus::decodeIndex(const Bytes& frame) {
    ByteReader reader(frame);
    if (reader.readU8() != 0xAD || !reader.skip(1)) return std::nullopt;
    const auto high = reader.readU8();
    const auto low = reader.readU8();
    if (!high || !low) return std::nullopt;
    // The device writes the index as two decimal numbers side by side: 01 2C is "1" "44".
    const std::string digits = (*high == 0 ? std::string() : std::to_string(*high)) + std::to_string(*low);
    return std::stoll(digits);
}

}  // namespace qzble
