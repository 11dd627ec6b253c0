/*
 * Picks a device's key: a non-empty MAC as given, otherwise its identifier's UUID text.
 */
#include "qzble/model/QZBLEDevice.hpp"

namespace qzble {

std::string deviceKey(const std::optional<std::string>& mac, const UUID& id) {
    return mac && !mac->empty() ? *mac : id.uuidString();
}

std::string deviceKey(const QZBLEDevice& device) {
    return deviceKey(device.mac, device.id);
}

}  // namespace qzble
