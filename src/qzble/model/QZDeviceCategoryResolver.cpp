/*
 * Resolves a device's product category from its advertisement and the host's bound-device record.
 * The advertised kind is mapped case by case onto a category, with several kinds sharing one. A
 * bound record then only narrows generic smart glasses to the TMX, NP or GZ line. Without an
 * advertised kind, the record alone decides: audio glasses, a glasses line, or nothing.
 */
#include "qzble/model/QZDeviceCategoryResolver.hpp"

#include "qzble/model/QZAdvertisementInfo.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBoundDeviceInfo.hpp"

namespace qzble {

namespace {

QZDeviceCategory categoryOf(const QZAdvertisementDeviceKind& kind) {
    using K = QZAdvertisementDeviceKind::Kind;
    switch (kind.kind()) {
        case K::watch:
            return QZDeviceCategory::watch;
        case K::speaker:
            return QZDeviceCategory::speaker;
        case K::bluetoothAssistant:
            return QZDeviceCategory::bluetoothAssistant;
        case K::ring:
            return QZDeviceCategory::ring;
        case K::glasses:
            return QZDeviceCategory::smartGlasses;
        case K::smartPowerBank:
            return QZDeviceCategory::smartPowerBank;
        case K::reserved:
            return QZDeviceCategory::reserved;
        case K::phoneCase:
            return QZDeviceCategory::phoneCase;
        case K::earbudsCase:
            return QZDeviceCategory::earbudsCase;
        case K::screenPhoneCase:
            return QZDeviceCategory::screenPhoneCase;
        case K::audioGlasses:
            return QZDeviceCategory::audioGlasses;
        case K::headphones:
            return QZDeviceCategory::headphones;
        case K::tws:
            return QZDeviceCategory::tws;
        // Several advertised kinds fold into existing categories: audio into speaker, backpack
        // into bluetooth assistant, and smart body into reserved.
        case K::audio:
            return QZDeviceCategory::speaker;
        case K::backpack:
            return QZDeviceCategory::bluetoothAssistant;
        case K::smartBody:
            return QZDeviceCategory::reserved;
        case K::unknown:
            return QZDeviceCategory::unknown;
    }
    // Reached only for a kind value outside the listed cases.
    return QZDeviceCategory::unknown;
}

// The glasses product line named by a bound-device record, if any.
std::optional<QZDeviceCategory> glassesLine(const QZBoundDeviceInfo& bound) {
    // Checked in the order TMX, NP, GZ, so a record that matches more than one takes the first.
    if (bound.isTMXGlasses()) return QZDeviceCategory::tmxSmartGlasses;
    if (bound.isNPGlasses()) return QZDeviceCategory::npSmartGlasses;
    if (bound.isGZGlasses()) return QZDeviceCategory::gzSmartGlasses;
    return std::nullopt;
}

}  // namespace

std::optional<QZDeviceCategory> QZDeviceCategoryResolver::resolve(
    const std::optional<QZAdvertisementInfo>& advertisement,
    const std::optional<QZBoundDeviceInfo>& boundDevice) {
    if (advertisement && advertisement->deviceKind) {
        const auto category = categoryOf(*advertisement->deviceKind);
        // Only smartGlasses is refined. For example, an advertised watch with a TMX record stays
        // watch, and advertised glasses without a record stay smartGlasses.
        if (category != QZDeviceCategory::smartGlasses || !boundDevice) return category;
        return glassesLine(*boundDevice).value_or(QZDeviceCategory::smartGlasses);
    }
    if (!boundDevice) return std::nullopt;
    // Audio glasses are recognized from the record only here; when a kind is advertised, the
    // record's audio check is never consulted.
    if (boundDevice->isAudioGlasses()) return QZDeviceCategory::audioGlasses;
    return glassesLine(*boundDevice);
}

std::optional<QZDeviceCategory> QZDeviceCategoryResolver::resolve(const QZBLEDevice& device,
                                                                  const QZBLEDeviceInfo& info) {
    return resolve(device.advertisement, info.boundDevice);
}

}  // namespace qzble
