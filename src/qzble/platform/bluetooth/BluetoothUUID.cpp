/*
 * Parses Bluetooth UUID text, choosing the form by length alone. Text of 4 or 8 characters goes
 * through the short-form expansion; anything else goes through the full UUID parser. The throwing
 * constructor reuses fromString, and printing writes the expanded form.
 */
#include "qzble/platform/bluetooth/BluetoothUUID.hpp"

#include <ostream>
#include <stdexcept>

#include "qzble/support/Hex.hpp"

namespace qzble::platform {

namespace {

// Bytes 4 to 15 of the Bluetooth base UUID; the short forms fill bytes 0 to 3.
constexpr std::uint8_t kBaseTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

std::optional<UUID> expandShort(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0) return std::nullopt;
        // Each hex digit shifts in four bits, so "FF12" gives 0x0000FF12, which lands in bytes 2
        // and 3 with bytes 0 and 1 zero.
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    UUID::Storage bytes{};
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
    for (std::size_t i = 0; i < 12; ++i) bytes[4 + i] = kBaseTail[i];
    return UUID(bytes);
}

}  // namespace

std::optional<BluetoothUUID> BluetoothUUID::fromString(std::string_view text) {
    std::optional<UUID> full;
    // Length alone picks the form, so 4 or 8 characters that are not all hex digits are rejected
    // rather than tried as a full UUID.
    if (text.size() == 4 || text.size() == 8) {
        full = expandShort(text);
    } else {
        full = UUID::fromString(text);
    }
    if (!full) return std::nullopt;
    return BluetoothUUID(*full);
}

BluetoothUUID::BluetoothUUID(std::string_view text) {
    auto parsed = fromString(text);
    if (!parsed) throw std::invalid_argument("not a Bluetooth UUID: " + std::string(text));
    full_ = parsed->full_;
}

std::ostream& operator<<(std::ostream& out, const BluetoothUUID& uuid) {
    return out << uuid.uuidString();
}

}  // namespace qzble::platform
