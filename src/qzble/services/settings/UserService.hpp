#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;
class QZAvatarPackageProvider;

/// The user profile, contacts and avatar. Its operations are not built yet; the session holds it
/// so that hosts reach it in one place.
class UserService {
  public:
    using DeviceTypeProvider = std::function<std::optional<std::int64_t>()>;

    UserService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                std::shared_ptr<TransferEngine> transferEngine,
                std::shared_ptr<QZAvatarPackageProvider> avatarPackageProvider,
                DeviceTypeProvider deviceTypeProvider)
        : executor_(std::move(executor)),
          sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)),
          avatarPackageProvider_(std::move(avatarPackageProvider)),
          deviceTypeProvider_(std::move(deviceTypeProvider)) {}
    UserService(const UserService&) = delete;
    UserService& operator=(const UserService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    const std::shared_ptr<QZAvatarPackageProvider>& avatarPackageProvider() const {
        return avatarPackageProvider_;
    }
    const DeviceTypeProvider& deviceTypeProvider() const { return deviceTypeProvider_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    std::shared_ptr<QZAvatarPackageProvider> avatarPackageProvider_;
    DeviceTypeProvider deviceTypeProvider_;
};

}  // namespace qzble
