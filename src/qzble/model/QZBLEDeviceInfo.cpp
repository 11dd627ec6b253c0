/*
 * Converts the identifier kind, scope and info-source enums to and from text through
 * position-indexed name tables, lists a device record's identities, and hashes one identity. Each
 * toString reads the table entry at the enumerator's position, and each FromString passes the same
 * table to enumFromName, so both directions share one list of names. deviceIdentifiers builds a
 * fresh vector on every call and tags each entry with the scope that vouches for it.
 */
#include "qzble/model/QZBLEDeviceInfo.hpp"

#include "qzble/support/EnumNames.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

// Position i must hold the name of the enumerator whose value is i, because toString indexes by
// the cast value. If an enum is reordered, its table must be reordered the same way.
constexpr std::array<std::string_view, 7> kKindNames{
    "platformConnectionIdentifier",
    "deviceSerialNumber",
    "deviceBleMac",
    "deviceAudioMac",
    "boundSerialNumber",
    "boundMac",
    "boundBusinessCode",
};
constexpr std::array<std::string_view, 4> kScopeNames{"platformConnection", "platformObserved",
                                                      "deviceReported", "businessInjected"};
constexpr std::array<std::string_view, 9> kSourceNames{
    "ff20", "ff91", "ff92", "ff9B", "ffA1", "ffA7", "ffAA", "ea0014", "boundDeviceModel"};

// Skips an absent value and one that trimWhitespace reduces to nothing, such as "  ". A kept value
// is stored as given, so " A1 " stays " A1 ".
void addIfNotBlank(std::vector<QZDeviceIdentifier>& list, const std::optional<std::string>& value,
                   QZDeviceIdentifierKind kind, QZDeviceIdentifierScope scope) {
    if (!value || trimWhitespace(*value).empty()) return;
    list.push_back(QZDeviceIdentifier{kind, *value, scope});
}

}  // namespace

std::string_view toString(QZDeviceIdentifierKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}
std::optional<QZDeviceIdentifierKind> QZDeviceIdentifierKindFromString(std::string_view text) {
    return enumFromName<QZDeviceIdentifierKind>(kKindNames, text);
}
std::string_view toString(QZDeviceIdentifierScope scope) {
    return kScopeNames[static_cast<std::size_t>(scope)];
}
std::optional<QZDeviceIdentifierScope> QZDeviceIdentifierScopeFromString(std::string_view text) {
    return enumFromName<QZDeviceIdentifierScope>(kScopeNames, text);
}
std::string_view toString(QZDeviceInfoSource source) {
    return kSourceNames[static_cast<std::size_t>(source)];
}
std::optional<QZDeviceInfoSource> QZDeviceInfoSourceFromString(std::string_view text) {
    return enumFromName<QZDeviceInfoSource>(kSourceNames, text);
}

std::vector<QZDeviceIdentifier> QZBLEDeviceInfo::deviceIdentifiers() const {
    using Kind = QZDeviceIdentifierKind;
    using Scope = QZDeviceIdentifierScope;
    std::vector<QZDeviceIdentifier> list;
    // Always added, so the list is never empty and this entry is at index 0. With every field
    // filled, the list holds seven entries (1 + 3 + 3).
    list.push_back(
        QZDeviceIdentifier{Kind::platformConnectionIdentifier, uuid.uuidString(), Scope::platformConnection});
    addIfNotBlank(list, sn, Kind::deviceSerialNumber, Scope::deviceReported);
    addIfNotBlank(list, mac, Kind::deviceBleMac, Scope::platformObserved);
    addIfNotBlank(list, audioMac, Kind::deviceAudioMac, Scope::deviceReported);
    if (boundDevice) {
        addIfNotBlank(list, boundDevice->sn, Kind::boundSerialNumber, Scope::businessInjected);
        addIfNotBlank(list, boundDevice->mac, Kind::boundMac, Scope::businessInjected);
        addIfNotBlank(list, boundDevice->code, Kind::boundBusinessCode, Scope::businessInjected);
    }
    return list;
}

}  // namespace qzble

std::size_t std::hash<qzble::QZDeviceIdentifier>::operator()(
    const qzble::QZDeviceIdentifier& identifier) const noexcept {
    // Folds kind and scope into the value's hash, so equal text under different kinds usually
    // hashes differently. These are the same three fields the defaulted operator== compares, so
    // equal identifiers hash equally.
    std::size_t seed = std::hash<std::string>{}(identifier.value);
    const auto mix = [&seed](std::size_t v) {
        seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(static_cast<std::size_t>(identifier.kind));
    mix(static_cast<std::size_t>(identifier.scope));
    return seed;
}
