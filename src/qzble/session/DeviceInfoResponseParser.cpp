/*
 * Decodes one notification into a DeviceInfoResponse. Raw bytes pass through frameParser into a
 * BLEFrame. The header picks the standard or extended command table, and the command byte picks
 * one decoder. Each decoder checks a minimum frame length first and returns nullopt when the frame
 * is too short or a marker byte is wrong. Past that check, optional fields read as nullopt beyond
 * the frame end, while required ones read as 0. All offsets count from the start of the raw frame.
 * caseName maps the variant index to a name, so its table must follow the variant's order.
 */
#include "qzble/session/DeviceInfoResponseParser.hpp"

#include <cctype>
#include <cstdio>
#include <string>

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble {

namespace {

using Response = DeviceInfoResponse;

/// The byte at `offset`, 0 when the frame is shorter.
std::uint8_t orZero(const ByteReader& f, std::size_t offset) {
    return f.u8At(offset).value_or(0);
}

// Unlike orZero, a byte past the end reads as nullopt rather than 0.
std::optional<std::int64_t> integer(const ByteReader& f, std::size_t offset) {
    if (auto byte = f.u8At(offset)) return std::int64_t{*byte};
    return std::nullopt;
}

// A missing byte counts as every bit clear.
bool bit(std::optional<std::uint8_t> byte, std::uint8_t mask) {
    return byte && (*byte & mask) != 0;
}

// One screen that two codes share.
struct ScreenEntry {
    std::uint8_t firstCode;
    std::uint8_t secondCode;
    double width;
    double height;
    QZScreenShape shape;
};

// Screen codes come in pairs; 25 and 32 share a screen (26 to 31 have none).
constexpr ScreenEntry kScreens[] = {
    {1, 2, 240, 240, QZScreenShape::square},    {3, 4, 80, 160, QZScreenShape::rectangle},
    {5, 6, 135, 240, QZScreenShape::rectangle}, {7, 8, 240, 240, QZScreenShape::round},
    {9, 10, 240, 288, QZScreenShape::square},   {11, 12, 240, 283, QZScreenShape::square},
    {13, 14, 360, 360, QZScreenShape::round},   {15, 16, 320, 380, QZScreenShape::square},
    {17, 18, 320, 385, QZScreenShape::square},  {19, 20, 320, 360, QZScreenShape::square},
    {21, 22, 240, 296, QZScreenShape::square},  {23, 24, 414, 414, QZScreenShape::round},
    {25, 32, 410, 494, QZScreenShape::square},  {33, 34, 466, 466, QZScreenShape::round},
    {37, 38, 480, 480, QZScreenShape::round},
};

// Linear search that returns the first match; code 0 never matches, even though no entry lists it.
const ScreenEntry* screenFor(std::uint8_t code) {
    for (const auto& entry : kScreens) {
        if (code != 0 && (entry.firstCode == code || entry.secondCode == code)) return &entry;
    }
    return nullptr;
}

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::optional<Response> capabilities(const ByteReader& f) {
    // Only bytes 6 and 7 are certain to exist here. Bytes 8 to 10 may be missing, and then the
    // functionFlag1 bits read as false.
    if (f.size() < 8) return std::nullopt;
    QZConnectionCapabilities c;
    c.platform = orZero(f, 6);
    c.chipType = c.platform;
    c.connectFlag1 = f.u8At(7);
    c.functionFlag1 = f.u8At(8);
    c.deviceType = f.u8At(9);
    c.otaMode = f.u8At(10);
    c.isNewConnectionPairingSupported = bit(c.connectFlag1, 0x01);
    c.isClassicBluetoothPairingSupported = bit(c.connectFlag1, 0x02);
    c.isDualMode = bit(c.functionFlag1, 0x01);
    c.supportsRideCodeV2 = bit(c.functionFlag1, 0x04);
    c.supportsPressureData = bit(c.functionFlag1, 0x10);
    c.supportsBigFileTransport = bit(c.functionFlag1, 0x20);
    return Response{Response::ConnectionCapabilities{c}};
}

std::optional<Response> firmware(const ByteReader& f) {
    if (f.size() < 11) return std::nullopt;
    const std::uint8_t major = orZero(f, 6);
    const std::uint8_t minor = orZero(f, 7);
    const std::uint8_t high = orZero(f, 9);
    const std::uint8_t low = orZero(f, 10);
    // Keeps 15 bits: high 0x81 and low 0x02 give (0x01 << 8) | 2 = 258.
    const std::int64_t dialType = (std::int64_t{high & 0x7F} << 8) | low;

    QZFirmwareInfo info;
    info.version = twoDecimals(major + minor / 100.0);
    // Byte 9's top bit is dropped from the value but still counts as "set" here.
    info.deviceType = (high != 0 || low != 0) ? dialType : std::int64_t{orZero(f, 8)};
    // A frame of exactly 11 bytes has no byte 11, so isOTA is false.
    info.isOTA = bit(f.u8At(11), 0x04);
    info.firmwareMajorVersion = major;
    info.firmwareMinorVersion = minor;
    info.wristbandTypeNumber = integer(f, 8);
    info.multipleDialType = dialType;
    info.functionControlFlags1 = integer(f, 11);
    info.paymentFunction = integer(f, 12);
    info.reserved13 = integer(f, 13);
    info.reserved14 = integer(f, 14);
    info.functionControlFlags2 = integer(f, 15);
    info.wristbandType = integer(f, 16);
    info.messageRemindType = integer(f, 17);
    info.customWatchfaceType = integer(f, 18);
    info.languageNumber = integer(f, 19);

    // Byte 18 is both customWatchfaceType and the screen code. Custom-dial support needs only a
    // nonzero code, even one missing from the table.
    const std::uint8_t screenCode = orZero(f, 18);
    if (const ScreenEntry* screen = screenFor(screenCode)) {
        info.screenSize = QZSize{screen->width, screen->height};
        info.screenShape = screen->shape;
    }

    const std::uint8_t wristbandType = orZero(f, 16);
    QZDeviceCapabilities& caps = info.capabilities;
    caps.supportsWeather = bit(f.u8At(17), 0x40);
    caps.supportsOTA = info.isOTA;
    caps.supportsCustomDial = screenCode != 0;
    // Wristband types 13 to 15 each enable a different mix of blood pressure and blood oxygen, and
    // 11 enables heart rate alone.
    caps.supportsBloodPressure = wristbandType == 13 || wristbandType == 14;
    caps.supportsBloodOxygen = wristbandType == 14 || wristbandType == 15;
    caps.supportsHeartRate =
        wristbandType == 11 || wristbandType == 13 || wristbandType == 14 || wristbandType == 15;
    caps.supportsSleep = bit(f.u8At(15), 0x02);
    return Response{Response::Firmware{std::move(info)}};
}

std::optional<Response> firmwareExtension(const ByteReader& f) {
    if (f.size() < 6) return std::nullopt;
    QZFirmwareExtensionInfo info;
    info.extendedWristbandType = integer(f, 5);
    info.messageRemindType9b = integer(f, 6);
    info.screenSaverStatus = integer(f, 7);
    // subCode needs bytes 8 to 13; shorter frames leave both codes absent.
    if (f.size() >= 14) {
        std::string code;
        for (std::size_t offset = 8; offset <= 13; ++offset) {
            std::string digits = hexByte(orZero(f, offset));
            // Lower-cases whatever hexByte returns, so 0xAB becomes "ab".
            for (char& c : digits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            code += digits;
        }
        info.subCode = code;
        // An all-zero code still sets subCode but leaves equipmentCode absent.
        if (code != "000000000000") info.equipmentCode = code;
    }
    // Bytes 14 and 15 are optional, so they are absent in frames of 15 bytes or fewer.
    info.customDialCount = integer(f, 14);
    info.appMarketFrameworkVersion = integer(f, 15);
    return Response{Response::FirmwareExtension{std::move(info)}};
}

std::optional<Response> mtu(const ByteReader& f) {
    if (f.size() < 8) return std::nullopt;
    // MTU is big-endian in bytes 6 and 7, so 0x00 0xF7 gives 247; byte 8, when present, is the
    // dial market version.
    return Response{Response::Mtu{QZMTUInfo{f.be16At(6).value_or(0), integer(f, 8)}}};
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Treats 0x00 to 0x1F and DEL as control characters.
    return byte <= 0x1F || byte == 0x7F;
}

std::optional<Response> serialNumber(const ByteReader& f) {
    if (f.size() < 7) return std::nullopt;
    // Every byte from offset 6 to the end of the frame.
    const ByteView bytes = f.tailFrom(6);
    bool allZero = true;
    std::string text;
    text.reserve(bytes.size());
    for (std::uint8_t byte : bytes) {
        // Any byte above 0x7F rejects the whole answer.
        if (byte > 0x7F) return std::nullopt;
        allZero = allZero && byte == 0;
        text.push_back(static_cast<char>(byte));
    }
    // An all-zero number gives an empty serial rather than a rejection.
    if (allZero) return Response{Response::DeviceSN{""}};
    // Three leading NULs are rejected when the text is not all zero.
    if (text.size() >= 3 && text[0] == '\0' && text[1] == '\0' && text[2] == '\0') return std::nullopt;
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isControl(text[begin])) ++begin;
    while (end > begin && isControl(text[end - 1])) --end;
    return Response{Response::DeviceSN{text.substr(begin, end - begin)}};
}

std::optional<Response> audioMac(const ByteReader& f) {
    if (f.size() < 12) return std::nullopt;
    std::string mac;
    // Reads bytes 11 down to 6 in reverse order: bytes 01 02 03 04 05 06 at offsets 6 to 11 give
    // "06:05:04:03:02:01". Unlike subCode, the text is not lower-cased.
    for (std::size_t offset = 11; offset >= 6; --offset) {
        if (!mac.empty()) mac.push_back(':');
        mac += hexByte(orZero(f, offset));
    }
    return Response{Response::AudioMAC{mac}};
}

std::optional<Response> screen(const ByteReader& f) {
    // Byte 5 must be 1. Width is big-endian in bytes 6 and 7, height in bytes 8 and 9, and the
    // shape is byte 10.
    if (f.size() < 11 || orZero(f, 5) != 1) return std::nullopt;
    const QZSize size{static_cast<double>(f.be16At(6).value_or(0)),
                      static_cast<double>(f.be16At(8).value_or(0))};
    return Response{Response::Screen{size, fromRawQZScreenShape(orZero(f, 10))}};
}

std::optional<Response> audioBluetooth(const ByteReader& f) {
    // Same marker rule as the screen answer: byte 5 must be 1, and byte 6 holds the connected
    // flag.
    if (f.size() < 7 || orZero(f, 5) != 1) return std::nullopt;
    return Response{Response::AudioBluetoothConnected{orZero(f, 6) != 0}};
}

std::optional<Response> standard(std::uint8_t command, const ByteReader& f) {
    // Unlisted commands give nullopt rather than an error.
    switch (command) {
        case 0x20:
            return capabilities(f);
        case 0x21:
            if (f.size() < 7) return std::nullopt;
            return Response{Response::BondStatus{orZero(f, 6)}};
        case 0x91:
            if (f.size() < 8) return std::nullopt;
            return Response{Response::Battery{QZBattery{orZero(f, 7)}}};
        case 0x92:
            return firmware(f);
        case 0x9B:
            return firmwareExtension(f);
        case 0xA1:
            return audioMac(f);
        case 0xA6:
            if (f.size() < 7) return std::nullopt;
            return Response{Response::ClassicBluetoothConnected{orZero(f, 6) != 0}};
        case 0xA7:
            return mtu(f);
        case 0xAA:
            return serialNumber(f);
        case 0xE0: {
            if (f.size() < 7) return std::nullopt;
            const auto result = fromRawQZConnectionPairingResult(orZero(f, 6));
            // An unknown pairing-result byte rejects the whole answer.
            if (!result) return std::nullopt;
            return Response{Response::ConnectionPairing{*result}};
        }
        // E3 decodes the same way under both headers.
        case 0xE3:
            return audioBluetooth(f);
        default:
            return std::nullopt;
    }
}

// The extended table knows only the screen and audio-connection commands.
std::optional<Response> extended(std::uint8_t command, const ByteReader& f) {
    switch (command) {
        case 0x14:
            return screen(f);
        case 0xE3:
            return audioBluetooth(f);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<DeviceInfoResponse> DeviceInfoResponseParser::parse(ByteView data) const {
    const auto frame = frameParser.parse(data);
    // A frame that frameParser rejects gives nullopt.
    if (!frame) return std::nullopt;
    return parse(*frame);
}

std::optional<DeviceInfoResponse> DeviceInfoResponseParser::parse(const BLEFrame& frame) const {
    const ByteReader bytes(frame.rawData);
    switch (frame.header) {
        case BLEFrameHeader::standard:
            return standard(frame.command, bytes);
        case BLEFrameHeader::extended:
            return extended(frame.command, bytes);
    }
    // Reached only for a header outside the two listed values.
    return std::nullopt;
}

bool operator==(const DeviceInfoResponse& lhs, const DeviceInfoResponse& rhs) {
    // Equal only with the same active case and equal payloads.
    return lhs.value == rhs.value;
}

std::string caseName(const DeviceInfoResponse& response) {
    static constexpr const char* kNames[] = {
        "connectionCapabilities",
        "bondStatus",
        "connectionPairing",
        "firmware",
        "firmwareExtension",
        "battery",
        "classicBluetoothConnected",
        "audioBluetoothConnected",
        "mtu",
        "screen",
        "deviceSN",
        "audioMAC",
    };
    // Twelve names for the twelve alternatives, in the same order as Value; reordering either
    // breaks the mapping.
    return kNames[response.value.index()];
}

}  // namespace qzble
