/*
 * Builds the byte frames the virtual wearable writes back. Both frame layouts share one builder
 * and differ only in their header byte and channel. Each system-command answer lays out fields of
 * a WearableInfo after the command byte, and most of them open with the answer marker. Nothing is
 * kept between calls; every function returns a fresh buffer.
 */
#include "sim/WearableFrames.hpp"

namespace qzble::sim {

namespace {

// Both layouts use this builder. The length counts the channel and command bytes along with the
// payload, so a three-byte payload gives length 5, written high byte first as 00 05.
Bytes frame(std::uint8_t header, std::uint8_t channel, std::uint8_t command, ByteView payload) {
    const std::size_t length = payload.size() + 2;
    Bytes out;
    // The header, the two length bytes, the channel and the command add five bytes to the payload.
    out.reserve(payload.size() + 5);
    out.push_back(header);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(channel);
    out.push_back(command);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void putU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Answers carry 0x80 after the command byte, as the requests do.
constexpr std::uint8_t kAnswerMarker = 0x80;

}  // namespace

Bytes standardFrame(std::uint8_t command, ByteView payload) {
    return frame(0xAB, 0xFF, command, payload);
}

Bytes extendedFrame(std::uint8_t channel, std::uint8_t command, ByteView payload) {
    return frame(0xEA, channel, command, payload);
}

// With the default 85 percent this gives AB 00 05 FF 91 80 01 55.
Bytes SystemAnswers::battery(const WearableInfo& info) {
    return standardFrame(0x91, Bytes{kAnswerMarker, 0x01, info.batteryPercent});
}

Bytes SystemAnswers::firmware(const WearableInfo& info) {
    // The dial type is a 15-bit value: its high byte is masked with 0x7F and its low byte follows.
    // Two zero bytes sit between the payment function and the second flags byte.
    Bytes payload{kAnswerMarker,
                  info.firmwareMajor,
                  info.firmwareMinor,
                  info.wristbandTypeNumber,
                  static_cast<std::uint8_t>((info.multipleDialType >> 8) & 0x7F),
                  static_cast<std::uint8_t>(info.multipleDialType),
                  info.functionControlFlags1,
                  info.paymentFunction,
                  0x00,
                  0x00,
                  info.functionControlFlags2,
                  info.wristbandType,
                  info.messageRemindType,
                  info.screenCode,
                  info.languageNumber};
    return standardFrame(0x92, payload);
}

Bytes SystemAnswers::firmwareExtension(const WearableInfo& info) {
    // Byte 5 already carries data in this answer: no marker.
    Bytes payload{info.extendedWristbandType, 0x00, 0x00};
    // The six device-code bytes follow the extended type and two zero bytes. That puts the custom
    // dial count and the framework version at payload offsets 9 and 10.
    payload.insert(payload.end(), info.deviceCode.begin(), info.deviceCode.end());
    payload.push_back(info.customDialCount);
    payload.push_back(info.appMarketFrameworkVersion);
    return standardFrame(0x9B, payload);
}

Bytes SystemAnswers::mtu(const WearableInfo& info) {
    Bytes payload{kAnswerMarker};
    // Big-endian, so the default 247 goes out as 00 F7.
    putU16(payload, info.mtu);
    payload.push_back(info.dialMarketVersion);
    return standardFrame(0xA7, payload);
}

Bytes SystemAnswers::serialNumber(const WearableInfo& info) {
    Bytes payload{kAnswerMarker};
    payload.insert(payload.end(), info.serialNumber.begin(), info.serialNumber.end());
    return standardFrame(0xAA, payload);
}

Bytes SystemAnswers::screen(const WearableInfo& info) {
    // This extended answer opens with 0x01 rather than the answer marker. The default 466 by 466
    // screen is written as 01 D2 01 D2, followed by the shape byte.
    Bytes payload{0x01};
    putU16(payload, info.screenWidth);
    putU16(payload, info.screenHeight);
    payload.push_back(info.screenShape);
    return extendedFrame(0x00, 0x14, payload);
}

Bytes SystemAnswers::connectionPairing(const WearableInfo& info) {
    return standardFrame(0xE0, Bytes{kAnswerMarker, info.pairingResult});
}

Bytes SystemAnswers::bondStatus(const WearableInfo& info) {
    return standardFrame(0x21, Bytes{kAnswerMarker, info.bondStatus});
}

Bytes SystemAnswers::capabilities(const WearableInfo& info) {
    return standardFrame(0x20, Bytes{kAnswerMarker, info.platform, info.connectFlag1, info.functionFlag1,
                                     info.deviceType, info.otaMode});
}

Bytes SystemAnswers::classicBluetoothStatus(const WearableInfo& info) {
    // The flag becomes one byte: 1 when connected, 0 otherwise.
    return standardFrame(
        0xA6, Bytes{kAnswerMarker, static_cast<std::uint8_t>(info.classicBluetoothConnected ? 1 : 0)});
}

}  // namespace qzble::sim
