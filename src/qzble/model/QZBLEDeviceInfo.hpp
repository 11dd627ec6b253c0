#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZBoundDeviceInfo.hpp"
#include "qzble/model/QZChipType.hpp"
#include "qzble/model/QZDeviceCapabilities.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

enum class QZDeviceIdentifierKind : std::uint8_t {
    platformConnectionIdentifier,
    deviceSerialNumber,
    deviceBleMac,
    deviceAudioMac,
    boundSerialNumber,
    boundMac,
    boundBusinessCode,
};

inline constexpr std::array<QZDeviceIdentifierKind, 7> QZDeviceIdentifierKindAllCases{
    QZDeviceIdentifierKind::platformConnectionIdentifier,
    QZDeviceIdentifierKind::deviceSerialNumber,
    QZDeviceIdentifierKind::deviceBleMac,
    QZDeviceIdentifierKind::deviceAudioMac,
    QZDeviceIdentifierKind::boundSerialNumber,
    QZDeviceIdentifierKind::boundMac,
    QZDeviceIdentifierKind::boundBusinessCode,
};

std::string_view toString(QZDeviceIdentifierKind kind);
std::optional<QZDeviceIdentifierKind> QZDeviceIdentifierKindFromString(std::string_view text);

/// Who vouches for an identifier.
enum class QZDeviceIdentifierScope : std::uint8_t {
    platformConnection,
    platformObserved,
    deviceReported,
    businessInjected,
};

inline constexpr std::array<QZDeviceIdentifierScope, 4> QZDeviceIdentifierScopeAllCases{
    QZDeviceIdentifierScope::platformConnection,
    QZDeviceIdentifierScope::platformObserved,
    QZDeviceIdentifierScope::deviceReported,
    QZDeviceIdentifierScope::businessInjected,
};

std::string_view toString(QZDeviceIdentifierScope scope);
std::optional<QZDeviceIdentifierScope> QZDeviceIdentifierScopeFromString(std::string_view text);

/// The device responses (frame header and command, and the extended command 0x14) already applied
/// to a device-information record, and the host's bound-device record.
enum class QZDeviceInfoSource : std::uint8_t {
    ff20,
    ff91,
    ff92,
    ff9B,
    ffA1,
    ffA7,
    ffAA,
    ea0014,
    boundDeviceModel
};

inline constexpr std::array<QZDeviceInfoSource, 9> QZDeviceInfoSourceAllCases{
    QZDeviceInfoSource::ff20, QZDeviceInfoSource::ff91,   QZDeviceInfoSource::ff92,
    QZDeviceInfoSource::ff9B, QZDeviceInfoSource::ffA1,   QZDeviceInfoSource::ffA7,
    QZDeviceInfoSource::ffAA, QZDeviceInfoSource::ea0014, QZDeviceInfoSource::boundDeviceModel,
};

std::string_view toString(QZDeviceInfoSource source);
std::optional<QZDeviceInfoSource> QZDeviceInfoSourceFromString(std::string_view text);

/// One identity of a device.
struct QZDeviceIdentifier {
    QZDeviceIdentifierKind kind = QZDeviceIdentifierKind::platformConnectionIdentifier;
    std::string value;
    QZDeviceIdentifierScope scope = QZDeviceIdentifierScope::platformConnection;

    friend bool operator==(const QZDeviceIdentifier&, const QZDeviceIdentifier&) = default;
};

/// A width and a height.
struct QZSize {
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const QZSize&, const QZSize&) = default;
};

/// Everything the library knows about one connected device. Integers hold the device's byte or
/// word values unchanged.
struct QZBLEDeviceInfo {
    std::string name;
    std::optional<std::string> mac;
    /// The platform's identifier of the peripheral.
    UUID uuid;
    std::optional<QZBLESessionID> sessionID;
    std::set<QZDeviceInfoSource> loadedSources;
    std::optional<QZBoundDeviceInfo> boundDevice;
    std::optional<std::string> sn;
    /// The MAC of the device's classic-Bluetooth audio side.
    std::optional<std::string> audioMac;
    std::optional<std::string> firmwareVersion;
    std::optional<std::string> otaVersionCode;
    std::optional<std::int64_t> firmwareMajorVersion;
    std::optional<std::int64_t> firmwareMinorVersion;
    std::optional<std::int64_t> bandVersionCode;
    std::optional<std::int64_t> wristbandTypeNumber;
    std::optional<std::int64_t> multipleDialType;
    /// Bit 0x04 set while a firmware update is in progress.
    std::optional<std::int64_t> functionControlFlags1;
    std::optional<std::int64_t> paymentFunction;
    std::optional<std::int64_t> reserved13;
    std::optional<std::int64_t> reserved14;
    std::optional<std::int64_t> functionControlFlags2;
    std::optional<std::int64_t> wristbandType;
    std::optional<std::int64_t> messageRemindType;
    std::optional<std::int64_t> customWatchfaceType;
    std::optional<std::int64_t> languageNumber;
    /// Selects the Zhongke platform profile.
    std::optional<std::int64_t> devicePlatform;
    std::optional<std::int64_t> connectFlag1;
    std::optional<std::int64_t> functionFlag1;
    std::optional<std::int64_t> otaMode;
    std::optional<std::int64_t> deviceType;
    std::optional<QZChipType> chipType;
    std::optional<std::int64_t> batteryPercent;
    std::optional<std::int64_t> mtu;
    std::optional<std::int64_t> dialMarketFrameworkVersion;
    std::optional<std::int64_t> extendedWristbandType;
    std::optional<std::int64_t> messageRemindType9b;
    std::optional<std::int64_t> screenSaverStatus;
    std::optional<std::string> subCode;
    std::optional<std::int64_t> customWatchfaceBgNum;
    std::optional<std::int64_t> appstoreFrameworkVersion;
    std::optional<QZSize> screenSize;
    std::optional<QZScreenShape> screenShape;
    QZDeviceCapabilities capabilities;

    bool isOTAInProgress() const noexcept {
        return functionControlFlags1 && (*functionControlFlags1 & 0x04) != 0;
    }

    /// Another name for `dialMarketFrameworkVersion`.
    std::optional<std::int64_t> dialVersion() const noexcept { return dialMarketFrameworkVersion; }
    void setDialVersion(std::optional<std::int64_t> version) noexcept {
        dialMarketFrameworkVersion = version;
    }

    /// Every identity the record holds, rebuilt on each call: the platform connection identifier
    /// first, then the non-blank serial number, MAC, audio MAC and bound-device identities.
    std::vector<QZDeviceIdentifier> deviceIdentifiers() const;

    friend bool operator==(const QZBLEDeviceInfo&, const QZBLEDeviceInfo&) = default;
};

}  // namespace qzble

template <>
struct std::hash<qzble::QZDeviceIdentifier> {
    std::size_t operator()(const qzble::QZDeviceIdentifier& identifier) const noexcept;
};
