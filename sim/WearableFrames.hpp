#pragma once

// Frames the virtual wearable sends: the two frame layouts of the device protocol, and the
// answers a watch gives to the system commands.

#include <array>
#include <cstdint>
#include <string>

#include "qzble/support/Bytes.hpp"

namespace qzble::sim {

/// AB, length (payload size + 2, big-endian), FF, command, payload.
Bytes standardFrame(std::uint8_t command, ByteView payload = {});
/// EA, length, channel, command, payload.
Bytes extendedFrame(std::uint8_t channel, std::uint8_t command, ByteView payload = {});

/// What the wearable says about itself when asked by a system command.
struct WearableInfo {
    std::uint8_t batteryPercent = 85;

    // Firmware description.
    std::uint8_t firmwareMajor = 1;
    std::uint8_t firmwareMinor = 5;
    std::uint8_t wristbandTypeNumber = 0x21;
    std::uint16_t multipleDialType = 0;  // 15 bits
    /// 0x04: a firmware update is in progress (the client then skips its post-connect sync).
    std::uint8_t functionControlFlags1 = 0;
    std::uint8_t paymentFunction = 0;
    std::uint8_t functionControlFlags2 = 0x02;  // sleep
    std::uint8_t wristbandType = 14;            // heart rate, blood oxygen, blood pressure
    std::uint8_t messageRemindType = 0x40;      // weather
    std::uint8_t screenCode = 33;               // 466 x 466, round
    std::uint8_t languageNumber = 1;

    // Firmware extension.
    std::uint8_t extendedWristbandType = 0;
    std::array<std::uint8_t, 6> deviceCode{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    std::uint8_t customDialCount = 3;
    std::uint8_t appMarketFrameworkVersion = 1;

    std::uint16_t mtu = 247;
    std::uint8_t dialMarketVersion = 1;
    std::string serialNumber = "QZ2026000001";

    // Screen (extended device-size answer).
    std::uint16_t screenWidth = 466;
    std::uint16_t screenHeight = 466;
    std::uint8_t screenShape = 0;  // round

    std::uint8_t pairingResult = 0;  // accepted
    std::uint8_t bondStatus = 1;

    // Connection capabilities.
    std::uint8_t platform = 1;
    std::uint8_t connectFlag1 = 0x01;   // new connection pairing
    std::uint8_t functionFlag1 = 0x20;  // big-file transport
    std::uint8_t deviceType = 1;
    std::uint8_t otaMode = 0;

    bool classicBluetoothConnected = false;
};

/// Answers to the system commands, built from `info`.
struct SystemAnswers {
    static Bytes battery(const WearableInfo& info);                 // to AB .. 91
    static Bytes firmware(const WearableInfo& info);                // to AB .. 92
    static Bytes firmwareExtension(const WearableInfo& info);       // to AB .. 9B
    static Bytes mtu(const WearableInfo& info);                     // to AB .. A7
    static Bytes serialNumber(const WearableInfo& info);            // to AB .. AA
    static Bytes screen(const WearableInfo& info);                  // to EA .. 14
    static Bytes connectionPairing(const WearableInfo& info);       // to AB .. E0
    static Bytes bondStatus(const WearableInfo& info);              // to AB .. 21
    static Bytes capabilities(const WearableInfo& info);            // to AB .. 20
    static Bytes classicBluetoothStatus(const WearableInfo& info);  // to AB .. A6
};

}  // namespace qzble::sim
