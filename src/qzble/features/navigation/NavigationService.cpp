#include "qzble/features/navigation/NavigationService.hpp"

#include <utility>

#include "qzble/features/detail/FeatureFrames.hpp"

namespace qzble {

using features::send;

// Forwards each navigation call to the builder method of the same name and sends the result
// through the shared executor. Nothing is awaited and no reply is read here. A builder refusal (an
// out-of-range checked byte) is raised before anything is sent, and executor errors pass through
// unchanged.
NavigationService::NavigationService(std::shared_ptr<BLECommandExecutor> exec) : exec(std::move(exec)) {}

void NavigationService::queryDeviceType() const {
    send(*exec, b.queryDeviceType());
}
void NavigationService::checkDeviceStatus() const {
    // Sends exactly the frame queryDeviceType sends, extended 0x09 key 0x01; the status comes back
    // as a DeviceStatus report.
    send(*exec, b.queryDeviceType());
}
void NavigationService::sendMapMode(std::int64_t mode) const {
    send(*exec, b.sendMapMode(mode));
}
// Shares key 0x02 with sendMapNaviStatus but checks its bytes and sends the destination uncut.
void NavigationService::sendNavigationAction(std::int64_t navModel, std::int64_t status, std::int64_t flag,
                                             const std::string& destination) const {
    send(*exec, b.sendNavigationAction(navModel, status, flag, destination));
}
// Clamps its bytes and sends at most 8 characters of the destination after a cut flag.
void NavigationService::sendMapNaviStatus(std::int64_t naviType, std::int64_t status,
                                          const std::string& destination) const {
    send(*exec, b.sendMapNaviStatus(naviType, status, destination));
}
void NavigationService::sendNavigationData(std::int64_t orientation, bool flag,
                                           const std::string& description) const {
    send(*exec, b.sendNavigationData(orientation, flag, description));
}
// Shares key 0x03 with sendNavigationData but clamps the direction and cuts the destination to 30
// characters.
void NavigationService::sendMapNaviData(std::int64_t direction, const std::string& destination) const {
    send(*exec, b.sendMapNaviData(direction, destination));
}
void NavigationService::sendCompassOrientation(std::int64_t orientation) const {
    send(*exec, b.sendCompassOrientation(orientation));
}
void NavigationService::sendMapNaviDirection(std::int64_t direction) const {
    // Same key 0x04 as sendCompassOrientation, but any direction is clamped into 0-255 instead of
    // refused.
    send(*exec, b.sendMapNaviDirection(direction));
}
void NavigationService::sendNaviTransferOverState(std::int64_t state) const {
    send(*exec, b.sendNaviTransferOverState(state));
}
void NavigationService::sendNaviState(std::int64_t state, std::int64_t error, std::int64_t frame) const {
    send(*exec, b.sendNaviState(state, error, frame));
}

}  // namespace qzble
