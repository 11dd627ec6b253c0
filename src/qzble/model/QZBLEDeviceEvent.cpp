/*
 * Defines QZBLEDeviceEvent's out-of-line special members as defaults, and equality as a comparison
 * of the held variants: same alternative and equal payload.
 */
#include "qzble/model/QZBLEDeviceEvent.hpp"

namespace qzble {

QZBLEDeviceEvent::QZBLEDeviceEvent(const QZBLEDeviceEvent&) = default;
QZBLEDeviceEvent::QZBLEDeviceEvent(QZBLEDeviceEvent&&) noexcept = default;
QZBLEDeviceEvent& QZBLEDeviceEvent::operator=(const QZBLEDeviceEvent&) = default;
QZBLEDeviceEvent& QZBLEDeviceEvent::operator=(QZBLEDeviceEvent&&) noexcept = default;
QZBLEDeviceEvent::~QZBLEDeviceEvent() = default;

bool operator==(const QZBLEDeviceEvent& lhs, const QZBLEDeviceEvent& rhs) {
    return lhs.value == rhs.value;
}

}  // namespace qzble
