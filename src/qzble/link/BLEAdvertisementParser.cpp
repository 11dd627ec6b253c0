/*
 * Builds a discovered-device record from a scan result and decodes vendor manufacturer data. A
 * vendor marker in byte 0 or byte 1 selects the vendor and device kind, bytes 2 to 7 give the
 * address, and bytes from 9 give an optional ASCII code name. `parse` picks a name, returns
 * nothing without one, and passes any manufacturer data to `parseManufacturerData`.
 * `isQZManufacturerData` applies the two-byte marker test on its own. Short input leaves fields
 * absent instead of failing.
 */
#include "qzble/link/BLEAdvertisementParser.hpp"

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/Hex.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

constexpr std::uint8_t kMicroMarker = 0xFF;
constexpr std::uint8_t kJieLiMarker = 0xC0;

bool isMarker(std::uint8_t byte) {
    return byte == kMicroMarker || byte == kJieLiMarker;
}

// Under the micro marker, codes 0xF0 through 0xFB map to named kinds; any other code is kept
// inside the unknown kind.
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

// Under the JieLi marker only 0xF0 has a name (tws), while the same code under the micro marker is
// a watch.
QZAdvertisementDeviceKind kindFor(std::uint8_t marker, std::uint8_t code) {
    if (marker == kMicroMarker) return microKind(code);
    return code == 0xF0 ? QZAdvertisementDeviceKind::tws() : QZAdvertisementDeviceKind::unknown(code);
}

/// The six address bytes as "AA:BB:...", in the order sent or reversed.
std::string macText(ByteView address, bool reversed) {
    std::string out;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i != 0) out.push_back(':');
        // When reversed, index i reads from the end, so bytes 11 22 33 44 55 66 become
        // "66:55:44:33:22:11" instead of "11:22:33:44:55:66".
        out += hexByte(address[reversed ? address.size() - 1 - i : i]);
    }
    return out;
}

}  // namespace

std::optional<QZBLEDevice> BLEAdvertisementParser::parse(const UUID& peripheralID,
                                                         const std::optional<std::string>& peripheralName,
                                                         const std::optional<std::string>& localName,
                                                         const std::optional<Bytes>& manufacturerData,
                                                         std::int64_t rssi) const {
    // A present local name always wins, even an empty one. An empty local name is then rejected on
    // the next line rather than falling back to the peripheral name.
    const std::optional<std::string>& name = localName ? localName : peripheralName;
    if (!name || name->empty()) return std::nullopt;
    QZBLEDevice device;
    device.id = peripheralID;
    // The platform hands names over as decoded text; bytes that are not UTF-8 become U+FFFD there.
    device.name = decodeUtf8Lossy(asByteView(*name));
    device.rssi = rssi;
    // Without manufacturer data the mac, code name and advertisement keep their defaults.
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
    const ByteReader reader(data);
    const auto first = reader.u8At(0);
    const auto second = reader.u8At(1);
    QZAdvertisementInfo info;

    // Byte 0 is tested before byte 1, so data starting FF C0 is micro. With a single byte,
    // `second` is empty and the comparisons on it are false, so a lone non-marker byte gives an
    // unknown vendor carrying byte 0.
    if (first) {
        if (*first == kMicroMarker) {
            info.vendor = QZAdvertisementVendor::micro();
        } else if (*first == kJieLiMarker) {
            info.vendor = QZAdvertisementVendor::jieLi();
        } else if (second == kJieLiMarker) {
            info.vendor = QZAdvertisementVendor::jieLi();
        } else if (second == kMicroMarker) {
            info.vendor = QZAdvertisementVendor::micro();
        } else {
            info.vendor = QZAdvertisementVendor::unknown(*first);
        }
    }

    if (first && second) {
        // The two bytes are written in swapped order, so first 0xFF and second 0xF0 give "F0FF".
        info.idf = hexByte(*second) + hexByte(*first);
        // The code sits after the marker: with the marker in byte 0 the code is byte 1, and with
        // the marker in byte 1 the code is byte 0. With no marker, byte 1 is kept as an unknown
        // kind.
        if (isMarker(*first)) {
            info.deviceKind = kindFor(*first, *second);
        } else if (isMarker(*second)) {
            info.deviceKind = kindFor(*second, *first);
        } else {
            info.deviceKind = QZAdvertisementDeviceKind::unknown(*second);
        }
    }

    // The address is filled only when the reader yields six bytes from offset 2. Byte 8 belongs to
    // neither the address nor the code name.
    if (const auto address = reader.viewAt(2, 6)) {
        info.mac = macText(*address, false);
        info.reversedMac = macText(*address, true);
    }

    // The code name is the rest from byte 9, when there is one and it is plain ASCII.
    if (const ByteView tail = reader.tailFrom(9); !tail.empty()) {
        std::string text;
        bool ascii = true;
        for (const std::uint8_t byte : tail) {
            // A single byte above 0x7F discards the whole code name rather than truncating it.
            if (byte > 0x7F) {
                ascii = false;
                break;
            }
            text.push_back(static_cast<char>(byte));
        }
        if (ascii) info.codeName = std::move(text);
    }

    // The raw bytes are kept in the advertisement as well. The mac and code name are copied out
    // before `info` is moved into the result.
    info.manufacturerData.assign(data.begin(), data.end());
    ParsedManufacturerData result;
    result.mac = info.mac;
    result.codeName = info.codeName;
    result.advertisement = std::move(info);
    return result;
}

bool BLEAdvertisementParser::isQZManufacturerData(const std::optional<Bytes>& data) const {
    if (!data) return false;
    const ByteReader reader(*data);
    const auto first = reader.u8At(0);
    const auto second = reader.u8At(1);
    // At least two bytes are required, so a lone 0xFF byte is not recognised here, even though
    // `parseManufacturerData` would call it micro.
    return first && second && (isMarker(*first) || isMarker(*second));
}

}  // namespace qzble
