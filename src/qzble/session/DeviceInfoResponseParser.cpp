#include "qzble/session/DeviceInfoResponseParser.hpp"

#include <cctype>
#include <cstdio>
#include <string>

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble {

namespace {

using Response = DeviceInfoResponse;

/// Field access over one frame, every read bounds-checked by the reader.
class FrameBytes {
  public:
    explicit FrameBytes(ByteView data) : data_(data) {}

    std::size_t size() const { return data_.size(); }

    std::optional<std::uint8_t> at(std::size_t offset) const {
        ByteReader reader(data_);
        if (!reader.skip(offset)) return std::nullopt;
        return reader.readU8();
    }
    /// The byte at `offset`, 0 when the frame is shorter.
    std::uint8_t orZero(std::size_t offset) const { return at(offset).value_or(0); }
    std::optional<std::int64_t> integer(std::size_t offset) const {
        if (auto byte = at(offset)) return std::int64_t{*byte};
        return std::nullopt;
    }
    std::optional<std::uint16_t> u16(std::size_t offset) const { return be16(data_, offset); }
    ByteView from(std::size_t offset) const {
        ByteReader reader(data_);
        if (!reader.skip(offset)) return {};
        return reader.readRest();
    }

  private:
    ByteView data_;
};

bool bit(std::optional<std::uint8_t> byte, std::uint8_t mask) {
    return byte && (*byte & mask) != 0;
}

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

std::optional<Response> capabilities(const FrameBytes& f) {
    if (f.size() < 8) return std::nullopt;
    QZConnectionCapabilities c;
    c.platform = f.orZero(6);
    c.chipType = c.platform;
    c.connectFlag1 = f.at(7);
    c.functionFlag1 = f.at(8);
    c.deviceType = f.at(9);
    c.otaMode = f.at(10);
    c.isNewConnectionPairingSupported = bit(c.connectFlag1, 0x01);
    c.isClassicBluetoothPairingSupported = bit(c.connectFlag1, 0x02);
    c.isDualMode = bit(c.functionFlag1, 0x01);
    c.supportsRideCodeV2 = bit(c.functionFlag1, 0x04);
    c.supportsPressureData = bit(c.functionFlag1, 0x10);
    c.supportsBigFileTransport = bit(c.functionFlag1, 0x20);
    return Response{Response::ConnectionCapabilities{c}};
}

std::optional<Response> firmware(const FrameBytes& f) {
    if (f.size() < 11) return std::nullopt;
    const std::uint8_t major = f.orZero(6);
    const std::uint8_t minor = f.orZero(7);
    const std::uint8_t high = f.orZero(9);
    const std::uint8_t low = f.orZero(10);
    const std::int64_t dialType = (std::int64_t{high & 0x7F} << 8) | low;

    QZFirmwareInfo info;
    info.version = twoDecimals(major + minor / 100.0);
    // Byte 9's top bit is dropped from the value but still counts as "set" here.
    info.deviceType = (high != 0 || low != 0) ? dialType : std::int64_t{f.orZero(8)};
    info.isOTA = bit(f.at(11), 0x04);
    info.firmwareMajorVersion = major;
    info.firmwareMinorVersion = minor;
    info.wristbandTypeNumber = f.integer(8);
    info.multipleDialType = dialType;
    info.functionControlFlags1 = f.integer(11);
    info.paymentFunction = f.integer(12);
    info.reserved13 = f.integer(13);
    info.reserved14 = f.integer(14);
    info.functionControlFlags2 = f.integer(15);
    info.wristbandType = f.integer(16);
    info.messageRemindType = f.integer(17);
    info.customWatchfaceType = f.integer(18);
    info.languageNumber = f.integer(19);

    const std::uint8_t screenCode = f.orZero(18);
    if (const ScreenEntry* screen = screenFor(screenCode)) {
        info.screenSize = QZSize{screen->width, screen->height};
        info.screenShape = screen->shape;
    }

    const std::uint8_t wristbandType = f.orZero(16);
    QZDeviceCapabilities& caps = info.capabilities;
    caps.supportsWeather = bit(f.at(17), 0x40);
    caps.supportsOTA = info.isOTA;
    caps.supportsCustomDial = screenCode != 0;
    caps.supportsBloodPressure = wristbandType == 13 || wristbandType == 14;
    caps.supportsBloodOxygen = wristbandType == 14 || wristbandType == 15;
    caps.supportsHeartRate =
        wristbandType == 11 || wristbandType == 13 || wristbandType == 14 || wristbandType == 15;
    caps.supportsSleep = bit(f.at(15), 0x02);
    return Response{Response::Firmware{std::move(info)}};
}

std::optional<Response> firmwareExtension(const FrameBytes& f) {
    if (f.size() < 6) return std::nullopt;
    QZFirmwareExtensionInfo info;
    info.extendedWristbandType = f.integer(5);
    info.messageRemindType9b = f.integer(6);
    info.screenSaverStatus = f.integer(7);
    if (f.size() >= 14) {
        std::string code;
        for (std::size_t offset = 8; offset <= 13; ++offset) {
            std::string digits = hexByte(f.orZero(offset));
            for (char& c : digits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            code += digits;
        }
        info.subCode = code;
        if (code != "000000000000") info.equipmentCode = code;
    }
    info.customDialCount = f.integer(14);
    info.appMarketFrameworkVersion = f.integer(15);
    return Response{Response::FirmwareExtension{std::move(info)}};
}

std::optional<Response> mtu(const FrameBytes& f) {
    if (f.size() < 8) return std::nullopt;
    return Response{Response::Mtu{QZMTUInfo{f.u16(6).value_or(0), f.integer(8)}}};
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x1F || byte == 0x7F;
}

std::optional<Response> serialNumber(const FrameBytes& f) {
    if (f.size() < 7) return std::nullopt;
    const ByteView bytes = f.from(6);
    bool allZero = true;
    std::string text;
    text.reserve(bytes.size());
    for (std::uint8_t byte : bytes) {
        if (byte > 0x7F) return std::nullopt;
        allZero = allZero && byte == 0;
        text.push_back(static_cast<char>(byte));
    }
    if (allZero) return Response{Response::DeviceSN{""}};
    if (text.size() >= 3 && text[0] == '\0' && text[1] == '\0' && text[2] == '\0') return std::nullopt;
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isControl(text[begin])) ++begin;
    while (end > begin && isControl(text[end - 1])) --end;
    return Response{Response::DeviceSN{text.substr(begin, end - begin)}};
}

std::optional<Response> audioMac(const FrameBytes& f) {
    if (f.size() < 12) return std::nullopt;
    std::string mac;
    for (std::size_t offset = 11; offset >= 6; --offset) {
        if (!mac.empty()) mac.push_back(':');
        mac += hexByte(f.orZero(offset));
    }
    return Response{Response::AudioMAC{mac}};
}

std::optional<Response> screen(const FrameBytes& f) {
    if (f.size() < 11 || f.orZero(5) != 1) return std::nullopt;
    const QZSize size{static_cast<double>(f.u16(6).value_or(0)), static_cast<double>(f.u16(8).value_or(0))};
    return Response{Response::Screen{size, fromRawQZScreenShape(f.orZero(10))}};
}

std::optional<Response> audioBluetooth(const FrameBytes& f) {
    if (f.size() < 7 || f.orZero(5) != 1) return std::nullopt;
    return Response{Response::AudioBluetoothConnected{f.orZero(6) != 0}};
}

std::optional<Response> standard(std::uint8_t command, const FrameBytes& f) {
    switch (command) {
        case 0x20:
            return capabilities(f);
        case 0x21:
            if (f.size() < 7) return std::nullopt;
            return Response{Response::BondStatus{f.orZero(6)}};
        case 0x91:
            if (f.size() < 8) return std::nullopt;
            return Response{Response::Battery{QZBattery{f.orZero(7)}}};
        case 0x92:
            return firmware(f);
        case 0x9B:
            return firmwareExtension(f);
        case 0xA1:
            return audioMac(f);
        case 0xA6:
            if (f.size() < 7) return std::nullopt;
            return Response{Response::ClassicBluetoothConnected{f.orZero(6) != 0}};
        case 0xA7:
            return mtu(f);
        case 0xAA:
            return serialNumber(f);
        case 0xE0: {
            if (f.size() < 7) return std::nullopt;
            const auto result = fromRawQZConnectionPairingResult(f.orZero(6));
            if (!result) return std::nullopt;
            return Response{Response::ConnectionPairing{*result}};
        }
        case 0xE3:
            return audioBluetooth(f);
        default:
            return std::nullopt;
    }
}

std::optional<Response> extended(std::uint8_t command, const FrameBytes& f) {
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
    if (!frame) return std::nullopt;
    return parse(*frame);
}

std::optional<DeviceInfoResponse> DeviceInfoResponseParser::parse(const BLEFrame& frame) const {
    const FrameBytes bytes(frame.rawData);
    switch (frame.header) {
        case BLEFrameHeader::standard:
            return standard(frame.command, bytes);
        case BLEFrameHeader::extended:
            return extended(frame.command, bytes);
    }
    return std::nullopt;
}

bool operator==(const DeviceInfoResponse& lhs, const DeviceInfoResponse& rhs) {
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
    return kNames[response.value.index()];
}

}  // namespace qzble
