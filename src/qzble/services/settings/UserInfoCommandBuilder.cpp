#include "qzble/services/settings/UserInfoCommandBuilder.hpp"

#include <string>

#include "qzble/services/settings/detail/SettingsFrames.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

using namespace settings_detail;

namespace {

constexpr std::uint8_t kSOSContact = 0xA5;
constexpr std::uint8_t kContactName = 0xA2;
constexpr std::uint8_t kContactPhone = 0xA3;
constexpr std::size_t kMaxPhoneCharacters = 255;

BLECommand unmatched(std::uint8_t cmd, ByteView payload) {
    auto result =
        command(buildFrame(kStandardHeader, kLegacyChannel, cmd, payload), false, std::nullopt, std::nullopt);
    result.requiresPacketizing = needsPacketizing(result.data);
    return result;
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::uint8_t UserInfoCommandBuilder::contactSlot(std::int64_t index, std::int64_t type) {
    switch (type) {
        case 1:
            return 0xFE;
        case 2:
            return 0xFF;
        case 3:
            return 0xFD;
        default:
            return clampedByte(index);
    }
}

std::string UserInfoCommandBuilder::phoneCharacters(const std::string& phone) {
    // Digits of other scripts are mapped to their values here: paired as they are, they would
    // reach the device as zeros. Numeric characters that are not decimal digits are dropped.
    std::string kept;
    const auto units = toUtf16(phone);
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t codePoint = units[i];
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        if (codePoint == U'+') {
            kept.push_back('+');
        } else if (auto digit = decimalDigitValue(codePoint)) {
            kept.push_back(static_cast<char>('0' + *digit));
        }
    }
    if (kept.rfind("+86", 0) == 0) kept.erase(0, 3);
    for (auto& c : kept)
        if (c == '+') c = 'A';
    return kept;
}

Bytes UserInfoCommandBuilder::phoneNumberBytes(const std::string& characters) {
    Bytes out;
    out.reserve(characters.size() / 2 + 1);
    std::size_t i = 0;
    for (; i + 1 < characters.size(); i += 2) {
        const char a = characters[i];
        const char b = characters[i + 1];
        out.push_back(
            isAsciiDigit(a) && isAsciiDigit(b) ? static_cast<std::uint8_t>((a - '0') * 10 + (b - '0')) : 0);
    }
    if (i < characters.size()) out.push_back(isAsciiDigit(characters[i]) ? characters[i] - '0' : 0);
    return out;
}

BLECommand UserInfoCommandBuilder::sendSOSContact(std::int64_t sosIndex, std::int64_t countNumber) const {
    return unmatched(kSOSContact, Bytes{kLegacyMarker, strictByte(sosIndex, "SOS contact position"),
                                        strictByte(countNumber, "contact count")});
}

BLECommand UserInfoCommandBuilder::sendContactName(const std::string& name, std::int64_t index,
                                                   std::int64_t type) const {
    Bytes payload{contactSlot(index, type)};
    payload.insert(payload.end(), name.begin(), name.end());
    return unmatched(kContactName, payload);
}

BLECommand UserInfoCommandBuilder::sendContactPhone(const std::string& phone, std::int64_t index,
                                                    std::int64_t type) const {
    const auto characters = phoneCharacters(phone);
    if (characters.size() > kMaxPhoneCharacters)
        refuse("contact phone", "longer than 255 characters: " + std::to_string(characters.size()));
    Bytes payload{contactSlot(index, type), static_cast<std::uint8_t>(characters.size())};
    const auto digits = phoneNumberBytes(characters);
    payload.insert(payload.end(), digits.begin(), digits.end());
    return unmatched(kContactPhone, payload);
}

}  // namespace qzble
