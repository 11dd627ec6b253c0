#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qzble/features/navigation/NavigationCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// Navigation on the device. Each call sends the builder's command of the same name (none expects
/// an answer) and fails with the executor's error unchanged.
struct NavigationService {
    explicit NavigationService(std::shared_ptr<BLECommandExecutor> exec);

    void queryDeviceType() const;
    /// The same frame as `queryDeviceType`: the device reports its status on that command.
    void checkDeviceStatus() const;
    void sendMapMode(std::int64_t mode) const;
    void sendNavigationAction(std::int64_t navModel, std::int64_t status, std::int64_t flag,
                              const std::string& destination) const;
    void sendMapNaviStatus(std::int64_t naviType, std::int64_t status, const std::string& destination) const;
    void sendNavigationData(std::int64_t orientation, bool flag, const std::string& description) const;
    void sendMapNaviData(std::int64_t direction, const std::string& destination) const;
    void sendCompassOrientation(std::int64_t orientation) const;
    void sendMapNaviDirection(std::int64_t direction) const;
    void sendNaviTransferOverState(std::int64_t state) const;
    void sendNaviState(std::int64_t state, std::int64_t error, std::int64_t frame) const;

    std::shared_ptr<BLECommandExecutor> exec;
    NavigationCommandBuilder b;
};

}  // namespace qzble
