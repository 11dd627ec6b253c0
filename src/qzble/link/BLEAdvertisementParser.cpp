#include "qzble/link/BLEAdvertisementParser.hpp"

#include "qzble/support/Hex.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

constexpr std::uint8_t kMicroMarker = 0xFF;
constexpr std::uint8_t kJieLiMarker = 0xC0;

bool isMarker(std::uint8_t byte) {
    return byte == kMicroMarker || byte == kJieLiMarker;
}

QZAdvertisementDeviceKind microKind(std::uint8_t code) {
    using K = QZAdvertisementDeviceKind;
    switch (code) {
        case 0xF0:
            return K::watch();
        case 0xF1:
            return K::speaker();
        case 0xF2:
            return K::bluetoothAssistant();
        case 0xF3:
            return K::ring();
        case 0xF4:
            return K::glasses();
        case 0xF5:
            return K::smartPowerBank();
        case 0xF6:
            return K::reserved();
        case 0xF7:
            return K::phoneCase();
        case 0xF8:
            return K::earbudsCase();
        case 0xF9:
            return K::screenPhoneCase();
        case 0xFA:
            return K::audioGlasses();
        case 0xFB:
            return K::headphones();
        default:
            return K::unknown(code);
    }
}

QZAdvertisementDeviceKind kindFor(std::uint8_t marker, std::uint8_t code) {
    if (marker == kMicroMarker) return microKind(code);
    return code == 0xF0 ? QZAdvertisementDeviceKind::tws() : QZAdvertisementDeviceKind::unknown(code);
}

std::string macText(ByteView data, bool reversed) {
    std::string out;
    for (int i = 0; i < 6; ++i) {
        if (i != 0) out.push_back(':');
        out += hexByte(data[reversed ? 7 - i : 2 + i]);
    }
    return out;
}

}  // namespace

std::optional<QZBLEDevice> BLEAdvertisementParser::parse(const UUID& peripheralID,
                                                         const std::optional<std::string>& peripheralName,
                                                         const std::optional<std::string>& localName,
                                                         const std::optional<Bytes>& manufacturerData,
                                                         std::int64_t rssi) const {
    const std::optional<std::string>& name = localName ? localName : peripheralName;
    if (!name || name->empty()) return std::nullopt;
    QZBLEDevice device;
    device.id = peripheralID;
    // The platform hands names over as decoded text; bytes that are not UTF-8 become U+FFFD there.
    device.name = decodeUtf8Lossy(asByteView(*name));
    device.rssi = rssi;
    if (manufacturerData) {
        auto parsed = parseManufacturerData(*manufacturerData);
        device.mac = std::move(parsed.mac);
        device.codeName = std::move(parsed.codeName);
        device.manufacturerData = *manufacturerData;
        device.advertisement = std::move(parsed.advertisement);
    }
    return device;
}

ParsedManufacturerData BLEAdvertisementParser::parseManufacturerData(ByteView data) const {
    const std::size_t n = data.size();
    QZAdvertisementInfo info;
    if (n >= 2) info.idf = hexByte(data[1]) + hexByte(data[0]);

    if (n >= 1) {
        if (data[0] == kMicroMarker) {
            info.vendor = QZAdvertisementVendor::micro();
        } else if (data[0] == kJieLiMarker) {
            info.vendor = QZAdvertisementVendor::jieLi();
        } else if (n >= 2 && data[1] == kJieLiMarker) {
            info.vendor = QZAdvertisementVendor::jieLi();
        } else if (n >= 2 && data[1] == kMicroMarker) {
            info.vendor = QZAdvertisementVendor::micro();
        } else {
            info.vendor = QZAdvertisementVendor::unknown(data[0]);
        }
    }

    if (n >= 2) {
        if (isMarker(data[0])) {
            info.deviceKind = kindFor(data[0], data[1]);
        } else if (isMarker(data[1])) {
            info.deviceKind = kindFor(data[1], data[0]);
        } else {
            info.deviceKind = QZAdvertisementDeviceKind::unknown(data[1]);
        }
    }

    if (n >= 8) {
        info.mac = macText(data, false);
        info.reversedMac = macText(data, true);
    }

    if (n >= 10) {
        std::string text;
        bool ascii = true;
        for (std::size_t i = 9; i < n; ++i) {
            if (data[i] > 0x7F) {
                ascii = false;
                break;
            }
            text.push_back(static_cast<char>(data[i]));
        }
        if (ascii) info.codeName = std::move(text);
    }

    info.manufacturerData.assign(data.begin(), data.end());
    ParsedManufacturerData result;
    result.mac = info.mac;
    result.codeName = info.codeName;
    result.advertisement = std::move(info);
    return result;
}

bool BLEAdvertisementParser::isQZManufacturerData(const std::optional<Bytes>& data) const {
    if (!data || data->size() < 2) return false;
    return isMarker((*data)[0]) || isMarker((*data)[1]);
}

}  // namespace qzble
