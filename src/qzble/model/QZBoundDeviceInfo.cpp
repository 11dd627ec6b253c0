/*
 * Classifies a bound device by its optional product ID and chip type. An absent field never equals
 * a constant, so a record with no productId matches none of the four checks.
 */
#include "qzble/model/QZBoundDeviceInfo.hpp"

namespace qzble {

std::optional<QZBoundGlassesChipType> fromRawQZBoundGlassesChipType(std::int64_t raw) {
    if (raw == rawValue(QZBoundGlassesChipType::tmx)) return QZBoundGlassesChipType::tmx;
    if (raw == rawValue(QZBoundGlassesChipType::np)) return QZBoundGlassesChipType::np;
    return std::nullopt;
}

bool QZBoundDeviceInfo::isTMXGlasses() const noexcept {
    return productId == productIdGlasses && chipType == rawValue(QZBoundGlassesChipType::tmx);
}

bool QZBoundDeviceInfo::isNPGlasses() const noexcept {
    return productId == productIdGlasses && chipType == rawValue(QZBoundGlassesChipType::np);
}

bool QZBoundDeviceInfo::isGZGlasses() const noexcept {
    // Example: productId 11 with chipType absent or 4 counts as GZ, while 11 with chipType 3
    // counts as TMX.
    return productId == productIdGlasses && !isTMXGlasses() && !isNPGlasses();
}

bool QZBoundDeviceInfo::isAudioGlasses() const noexcept {
    return productId == productIdAudioGlasses;
}

}  // namespace qzble
