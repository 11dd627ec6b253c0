#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The vendor marker of an advertisement: a known vendor, or an unknown one that keeps its byte.
class QZAdvertisementVendor {
  public:
    enum class Kind : std::uint8_t { unknown, micro, jieLi };

    static QZAdvertisementVendor unknown(std::uint8_t byte) { return {Kind::unknown, byte}; }
    static QZAdvertisementVendor micro() { return {Kind::micro, std::nullopt}; }
    static QZAdvertisementVendor jieLi() { return {Kind::jieLi, std::nullopt}; }

    Kind kind() const noexcept { return kind_; }
    /// The marker byte of an `unknown` vendor; absent for the named vendors.
    std::optional<std::uint8_t> unknownByte() const noexcept { return byte_; }

    friend bool operator==(const QZAdvertisementVendor&, const QZAdvertisementVendor&) = default;

  private:
    QZAdvertisementVendor(Kind kind, std::optional<std::uint8_t> byte) : kind_(kind), byte_(byte) {}

    Kind kind_;
    std::optional<std::uint8_t> byte_;
};

/// The kind of device an advertisement announces. `unknown` keeps the code byte and never equals a
/// named kind, even with the code the parser maps to that kind.
class QZAdvertisementDeviceKind {
  public:
    enum class Kind : std::uint8_t {
        unknown,
        watch,
        speaker,
        bluetoothAssistant,
        ring,
        glasses,
        smartPowerBank,
        reserved,
        phoneCase,
        earbudsCase,
        screenPhoneCase,
        audioGlasses,
        headphones,
        tws,
        audio,
        backpack,
        smartBody,
    };

    static QZAdvertisementDeviceKind unknown(std::uint8_t code) { return {Kind::unknown, code}; }
    static QZAdvertisementDeviceKind watch() { return QZAdvertisementDeviceKind(Kind::watch); }
    static QZAdvertisementDeviceKind speaker() { return QZAdvertisementDeviceKind(Kind::speaker); }
    static QZAdvertisementDeviceKind bluetoothAssistant() {
        return QZAdvertisementDeviceKind(Kind::bluetoothAssistant);
    }
    static QZAdvertisementDeviceKind ring() { return QZAdvertisementDeviceKind(Kind::ring); }
    static QZAdvertisementDeviceKind glasses() { return QZAdvertisementDeviceKind(Kind::glasses); }
    static QZAdvertisementDeviceKind smartPowerBank() {
        return QZAdvertisementDeviceKind(Kind::smartPowerBank);
    }
    static QZAdvertisementDeviceKind reserved() { return QZAdvertisementDeviceKind(Kind::reserved); }
    static QZAdvertisementDeviceKind phoneCase() { return QZAdvertisementDeviceKind(Kind::phoneCase); }
    static QZAdvertisementDeviceKind earbudsCase() { return QZAdvertisementDeviceKind(Kind::earbudsCase); }
    static QZAdvertisementDeviceKind screenPhoneCase() {
        return QZAdvertisementDeviceKind(Kind::screenPhoneCase);
    }
    static QZAdvertisementDeviceKind audioGlasses() { return QZAdvertisementDeviceKind(Kind::audioGlasses); }
    static QZAdvertisementDeviceKind headphones() { return QZAdvertisementDeviceKind(Kind::headphones); }
    static QZAdvertisementDeviceKind tws() { return QZAdvertisementDeviceKind(Kind::tws); }
    static QZAdvertisementDeviceKind audio() { return QZAdvertisementDeviceKind(Kind::audio); }
    static QZAdvertisementDeviceKind backpack() { return QZAdvertisementDeviceKind(Kind::backpack); }
    static QZAdvertisementDeviceKind smartBody() { return QZAdvertisementDeviceKind(Kind::smartBody); }

    Kind kind() const noexcept { return kind_; }
    /// The code byte of an `unknown` kind; absent for the named kinds.
    std::optional<std::uint8_t> unknownCode() const noexcept { return code_; }

    friend bool operator==(const QZAdvertisementDeviceKind&, const QZAdvertisementDeviceKind&) = default;

  private:
    explicit QZAdvertisementDeviceKind(Kind kind) : kind_(kind) {}
    QZAdvertisementDeviceKind(Kind kind, std::uint8_t code) : kind_(kind), code_(code) {}

    Kind kind_;
    std::optional<std::uint8_t> code_;
};

/// The decoded manufacturer data of an advertisement, with the raw bytes kept beside it.
struct QZAdvertisementInfo {
    /// The leading 16-bit identifier as four upper-case hexadecimal digits.
    std::optional<std::string> idf;
    std::optional<QZAdvertisementVendor> vendor;
    std::optional<QZAdvertisementDeviceKind> deviceKind;
    /// Display order, "%02X" per byte joined by ":".
    std::optional<std::string> mac;
    /// The same six bytes in reverse order.
    std::optional<std::string> reversedMac;
    std::optional<std::string> codeName;
    Bytes manufacturerData;

    friend bool operator==(const QZAdvertisementInfo&, const QZAdvertisementInfo&) = default;
};

}  // namespace qzble
