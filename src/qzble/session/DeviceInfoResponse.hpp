#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBattery.hpp"
#include "qzble/model/QZConnectionPairingResult.hpp"
#include "qzble/model/QZDeviceCapabilities.hpp"

namespace qzble {

/// The device's answer to the phone's announcement (FF20): what it is and how it pairs.
struct QZConnectionCapabilities {
    /// Device platform number; the same byte gives the chip type.
    std::uint8_t platform = 0;
    /// Raw chip type (see `QZChipType`).
    std::uint8_t chipType = 0;
    std::optional<std::uint8_t> connectFlag1;
    std::optional<std::uint8_t> functionFlag1;
    std::optional<std::uint8_t> deviceType;
    std::optional<std::uint8_t> otaMode;
    /// Bit 0 of `connectFlag1`.
    bool isNewConnectionPairingSupported = false;
    /// Bit 1 of `connectFlag1`.
    bool isClassicBluetoothPairingSupported = false;
    /// Bit 0 of `functionFlag1`.
    bool isDualMode = false;
    /// Bit 2 of `functionFlag1`.
    bool supportsRideCodeV2 = false;
    /// Bit 4 of `functionFlag1`.
    bool supportsPressureData = false;
    /// Bit 5 of `functionFlag1`.
    bool supportsBigFileTransport = false;

    friend bool operator==(const QZConnectionCapabilities&, const QZConnectionCapabilities&) = default;
};

/// The device's firmware description (FF92) and what it implies.
struct QZFirmwareInfo {
    /// Major + minor / 100, two decimals ("1.05").
    std::string version;
    std::int64_t deviceType = 0;
    bool isOTA = false;
    std::optional<std::int64_t> firmwareMajorVersion;
    std::optional<std::int64_t> firmwareMinorVersion;
    std::optional<std::int64_t> wristbandTypeNumber;
    std::optional<std::int64_t> multipleDialType;
    std::optional<std::int64_t> functionControlFlags1;
    std::optional<std::int64_t> paymentFunction;
    std::optional<std::int64_t> reserved13;
    std::optional<std::int64_t> reserved14;
    std::optional<std::int64_t> functionControlFlags2;
    std::optional<std::int64_t> wristbandType;
    std::optional<std::int64_t> messageRemindType;
    /// Also the screen code.
    std::optional<std::int64_t> customWatchfaceType;
    std::optional<std::int64_t> languageNumber;
    QZDeviceCapabilities capabilities;
    std::optional<QZSize> screenSize;
    std::optional<QZScreenShape> screenShape;

    friend bool operator==(const QZFirmwareInfo&, const QZFirmwareInfo&) = default;
};

/// The firmware extension (FF9B).
struct QZFirmwareExtensionInfo {
    /// The device code; absent when it is all zero.
    std::optional<std::string> equipmentCode;
    std::optional<std::int64_t> customDialCount;
    std::optional<std::int64_t> appMarketFrameworkVersion;
    std::optional<std::int64_t> extendedWristbandType;
    std::optional<std::int64_t> messageRemindType9b;
    std::optional<std::int64_t> screenSaverStatus;
    /// The device code as twelve lower-case hexadecimal digits, zeros included.
    std::optional<std::string> subCode;

    friend bool operator==(const QZFirmwareExtensionInfo&, const QZFirmwareExtensionInfo&) = default;
};

/// The MTU answer (FFA7).
struct QZMTUInfo {
    std::int64_t phoneMTU = 0;
    std::optional<std::int64_t> dialMarketVersion;

    friend bool operator==(const QZMTUInfo&, const QZMTUInfo&) = default;
};

/// One decoded device-information answer, named after the request it answers.
struct DeviceInfoResponse {
    /// FF20.
    struct ConnectionCapabilities {
        QZConnectionCapabilities capabilities;
        friend bool operator==(const ConnectionCapabilities&, const ConnectionCapabilities&) = default;
    };
    /// FF21.
    struct BondStatus {
        std::uint8_t status = 0;
        friend bool operator==(const BondStatus&, const BondStatus&) = default;
    };
    /// FFE0.
    struct ConnectionPairing {
        QZConnectionPairingResult result = QZConnectionPairingResult::accepted;
        friend bool operator==(const ConnectionPairing&, const ConnectionPairing&) = default;
    };
    /// FF92.
    struct Firmware {
        QZFirmwareInfo info;
        friend bool operator==(const Firmware&, const Firmware&) = default;
    };
    /// FF9B.
    struct FirmwareExtension {
        QZFirmwareExtensionInfo info;
        friend bool operator==(const FirmwareExtension&, const FirmwareExtension&) = default;
    };
    /// FF91.
    struct Battery {
        QZBattery battery;
        friend bool operator==(const Battery&, const Battery&) = default;
    };
    /// FFA6.
    struct ClassicBluetoothConnected {
        bool connected = false;
        friend bool operator==(const ClassicBluetoothConnected&, const ClassicBluetoothConnected&) = default;
    };
    /// FFE3 and EAE3.
    struct AudioBluetoothConnected {
        bool connected = false;
        friend bool operator==(const AudioBluetoothConnected&, const AudioBluetoothConnected&) = default;
    };
    /// FFA7.
    struct Mtu {
        QZMTUInfo info;
        friend bool operator==(const Mtu&, const Mtu&) = default;
    };
    /// EA14.
    struct Screen {
        QZSize size;
        std::optional<QZScreenShape> shape;
        friend bool operator==(const Screen&, const Screen&) = default;
    };
    /// FFAA.
    struct DeviceSN {
        std::string sn;
        friend bool operator==(const DeviceSN&, const DeviceSN&) = default;
    };
    /// FFA1.
    struct AudioMAC {
        std::string mac;
        friend bool operator==(const AudioMAC&, const AudioMAC&) = default;
    };

    using Value = std::variant<ConnectionCapabilities, BondStatus, ConnectionPairing, Firmware,
                               FirmwareExtension, Battery, ClassicBluetoothConnected, AudioBluetoothConnected,
                               Mtu, Screen, DeviceSN, AudioMAC>;
    Value value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    /// Same case with equal payloads.
    friend bool operator==(const DeviceInfoResponse& lhs, const DeviceInfoResponse& rhs);
};

/// The case name as written in code ("connectionCapabilities", "screen", ...).
std::string caseName(const DeviceInfoResponse& response);

}  // namespace qzble
