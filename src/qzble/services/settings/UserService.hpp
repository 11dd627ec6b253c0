#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/services/settings/UserInfoCommandBuilder.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;
class QZAvatarPackageProvider;
struct PeriodModel;
struct QZUserProfile;

/// The session's user feature: profile, menstrual data and the answer to the device's avatar
/// request. Commands are sent one after the other through the executor, each awaited; the first
/// failure ends the call with the executor's error and later commands are not sent.
///
/// Its fields never change, so calls may overlap from any thread. The avatar streams return at
/// once and work in a task of their own, one per call, which ending the stream cancels; the
/// device-type and avatar package providers are called from that task.
class UserService {
  public:
    using DeviceTypeProvider = std::function<std::optional<std::int64_t>()>;
    using ProgressStream = async::AsyncThrowingStream<QZTransferProgress>;

    /// `executor` must not be null; the others may be absent (an empty provider is none).
    UserService(std::shared_ptr<BLECommandExecutor> executor, std::optional<QZBLESessionID> sessionID,
                std::shared_ptr<TransferEngine> transferEngine,
                std::shared_ptr<QZAvatarPackageProvider> avatarPackageProvider,
                DeviceTypeProvider deviceTypeProvider);
    UserService(const UserService&) = delete;
    UserService& operator=(const UserService&) = delete;

    /// The profile frame, with the age derived from the birthday when there is one.
    void setProfile(const QZUserProfile& profile) const;
    /// The profile frame, then the temperature unit when asked, then the manual checksum report
    /// (sync-end answer with compare 2 and the profile's user checksum) when asked.
    void syncProfile(const QZUserProfile& profile, bool includeTemperatureUnit,
                     bool reportManualCrcEnd) const;
    void sendMenstrualCrcResult(std::int64_t index, std::int64_t status) const;
    void sendMenstrual(const std::vector<PeriodModel>& list, std::int64_t crc) const;

    /// The plain avatar answer: true after the user name went out for equal checksums; false,
    /// with nothing sent, when the device needs the avatar.
    bool respondAvatarRequest(std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC,
                              const std::string& nickname) const;
    /// The avatar answer for a ready package through the session's transfer engine.
    ProgressStream respondAvatarRequest(std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC,
                                        const std::string& nickname, const std::string& avatarZipPath,
                                        std::int64_t totalBytes, QZTransferAdapterKind adapter) const;
    /// Has the host's avatar package provider build the package from `avatarImageData` (board
    /// type and avatar path derived from the device type unless given), then answers with it as
    /// the ready-package form does. The provider's own progress is not passed on.
    ProgressStream respondAvatarRequest(std::int64_t deviceAvatarCRC, const std::string& nickname,
                                        const Bytes& avatarImageData, QZTransferAdapterKind adapter,
                                        std::optional<std::int64_t> boardType,
                                        std::optional<bool> useNewAvatarPath) const;

    /// Board type of a device type without a given one: 4 and 8 give 1, 5 gives 2, others 0.
    static std::int64_t boardTypeFor(std::optional<std::int64_t> deviceType);
    /// Device types 5 and 8 use the new avatar path.
    static bool usesNewAvatarPath(std::optional<std::int64_t> deviceType);

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const UserInfoCommandBuilder& builder() const { return builder_; }
    const std::optional<QZBLESessionID>& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    const std::shared_ptr<QZAvatarPackageProvider>& avatarPackageProvider() const {
        return avatarPackageProvider_;
    }
    const DeviceTypeProvider& deviceTypeProvider() const { return deviceTypeProvider_; }

  private:
    void send(const BLECommand& command) const;

    std::shared_ptr<BLECommandExecutor> executor_;
    UserInfoCommandBuilder builder_;
    std::optional<QZBLESessionID> sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    std::shared_ptr<QZAvatarPackageProvider> avatarPackageProvider_;
    DeviceTypeProvider deviceTypeProvider_;
};

}  // namespace qzble
