/*
 * Describes what a device can do: feature flags, accepted transfer adapters, screen geometry, chip
 * family and MTU. It also holds the raw-number conversions of the screen shape. Every flag
 * defaults to false and every optional to absent, so a default-constructed value claims no
 * feature.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "qzble/model/QZChipType.hpp"
#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

// The explicit numbers matter: rawValue and fromRawQZScreenShape convert through them.
enum class QZScreenShape : std::uint8_t { round = 0, square = 1, rectangle = 2, unknown = 255 };

constexpr std::int64_t rawValue(QZScreenShape shape) {
    return static_cast<std::int64_t>(shape);
}
/// 0, 1, 2 and 255; nothing for any other value.
std::optional<QZScreenShape> fromRawQZScreenShape(std::int64_t raw);

struct QZDeviceScreen {
    std::int64_t width = 0;
    std::int64_t height = 0;
    QZScreenShape shape = QZScreenShape::unknown;

    friend bool operator==(const QZDeviceScreen&, const QZDeviceScreen&) = default;
};

/// The feature set derived from the device's reports.
struct QZDeviceCapabilities {
    bool supportsWeather = false;
    bool supportsOTA = false;
    bool supportsCustomDial = false;
    bool supportsAppMarket = false;
    bool supportsBloodPressure = false;
    bool supportsBloodOxygen = false;
    bool supportsHeartRate = false;
    bool supportsSleep = false;
    bool supportsClassicBluetoothPairing = false;
    bool supportsDualMode = false;
    bool supportsRideCodeV2 = false;
    bool supportsPressureData = false;
    bool supportsBigFileTransport = false;
    bool supportsMusic = false;
    bool supportsGallery = false;
    bool supportsNavigation = false;
    bool supportsAI = false;
    bool supportsTranslate = false;
    bool supportsReligion = false;
    bool supportsRing = false;
    // Ordered set of adapter kinds; an empty set names no transfer mode.
    std::set<QZTransferAdapterKind> supportedTransferModes;
    std::optional<QZDeviceScreen> screen;
    QZChipFamily chip = QZChipFamily::unknown;
    // Absent when no MTU is known; no range is enforced here.
    std::optional<std::int64_t> mtu;

    friend bool operator==(const QZDeviceCapabilities&, const QZDeviceCapabilities&) = default;
};

}  // namespace qzble
