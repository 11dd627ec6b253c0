#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "qzble/support/UUID.hpp"

namespace qzble::platform {

/// A GATT attribute UUID. Made from text: the 16-bit ("FF12") and 32-bit ("0000FF12") short forms
/// expand against the Bluetooth base UUID 0000xxxx-0000-1000-8000-00805F9B34FB; the full 36-character
/// form is taken as it stands. Letter case never matters, so "ff02" equals "FF02" and equals its
/// expanded form.
class BluetoothUUID {
  public:
    /// Throws std::invalid_argument for text that is none of the three forms.
    explicit BluetoothUUID(std::string_view text);
    explicit BluetoothUUID(const UUID& full) noexcept : full_(full) {}

    /// The UUID of `text`, or nothing when it is none of the three forms.
    [[nodiscard]] static std::optional<BluetoothUUID> fromString(std::string_view text);

    [[nodiscard]] const UUID& uuid() const noexcept { return full_; }
    /// The expanded form, upper case.
    [[nodiscard]] std::string uuidString() const { return full_.uuidString(); }

    friend bool operator==(const BluetoothUUID&, const BluetoothUUID&) = default;
    friend auto operator<=>(const BluetoothUUID&, const BluetoothUUID&) = default;

  private:
    UUID full_;
};

std::ostream& operator<<(std::ostream& out, const BluetoothUUID& uuid);

}  // namespace qzble::platform

template <>
struct std::hash<qzble::platform::BluetoothUUID> {
    std::size_t operator()(const qzble::platform::BluetoothUUID& uuid) const noexcept {
        return std::hash<qzble::UUID>()(uuid.uuid());
    }
};
