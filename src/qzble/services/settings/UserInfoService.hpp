#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/services/settings/UserInfoCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;
class TransferService;
struct PeriodModel;

/// Sends the user-side frames one call at a time and answers the device's avatar request.
/// Each sender builds its frame, sends it through the executor and fails with the executor's
/// error unchanged; answers are dropped (the queries and station commands still wait for them).
/// Holds no state: copies are interchangeable and calls may overlap from any thread.
class UserInfoService {
  public:
    using ProgressStream = async::AsyncThrowingStream<QZTransferProgress>;

    /// `executor` must not be null.
    UserInfoService(std::shared_ptr<BLECommandExecutor> executor, UserInfoCommandBuilder builder = {});

    /// The name frame, then, once it went through, the phone frame; both at `index`, type 0.
    void syncContact(const std::string& name, const std::string& phone, std::int64_t index) const;
    void syncSOSContact(std::int64_t index, std::int64_t count) const;
    void syncUserName(const std::string& name, std::int64_t avatarCRC, std::int64_t status) const;
    void syncMenstruationPeriods(const std::vector<PeriodModel>& periods, std::int64_t crc) const;
    void syncMenstruationCheckPass(std::int64_t index, std::int64_t status) const;
    void sendStationMessage(const std::string& text) const;
    void sendStationNews(const std::string& title, const std::string& content) const;
    void sendFirstConnectStatus(std::int64_t status, const std::string& phoneModel,
                                const std::string& userId) const;
    void queryClassicBTStatus() const;
    void untieClassicBT() const;
    void queryAudioBTStatus() const;
    void sendAudioBluetoothPairingStatus(bool isPaired) const;
    void setContinuousTemperature(bool enabled) const;
    void setOneTemperature(bool enabled) const;

    // ---- the avatar answer ----
    /// Equal checksums: sends the user name with the device's checksum and answers true.
    /// Different checksums: sends nothing and answers false (the device needs the avatar).
    bool respondAvatarRequest(std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC,
                              const std::string& nickname) const;
    /// As above when equal; otherwise high-speed on, `transferAvatar`, the user name with the
    /// local checksum, high-speed off. High-speed off is sent after a failed transfer or name as
    /// well; the call then fails with that error (or with the off command's own).
    bool respondAvatarRequest(std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC,
                              const std::string& nickname, const std::function<void()>& transferAvatar) const;
    /// Returns at once; the work runs in a task of its own that ending the stream cancels. Equal
    /// checksums: the user name alone and a normal end without progress. Otherwise the package at
    /// `avatarZipPath` travels through `transferEngine` between high-speed on and off, the user
    /// name following a completed transfer; every progress value is passed on, a failed transfer
    /// as a last value in state failed and a normal end. Other failures end the stream with
    /// their error after high-speed off was tried.
    ProgressStream respondAvatarRequest(std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC,
                                        const std::string& nickname, const std::string& avatarZipPath,
                                        std::int64_t totalBytes, QZTransferAdapterKind adapter,
                                        std::shared_ptr<TransferEngine> transferEngine,
                                        QZBLESessionID sessionID) const;
    /// The same with the session ID and engine of `transferService`.
    ProgressStream respondAvatarRequest(std::int64_t deviceAvatarCRC, std::int64_t localAvatarCRC,
                                        const std::string& nickname, const std::string& avatarZipPath,
                                        std::int64_t totalBytes, QZTransferAdapterKind adapter,
                                        const TransferService& transferService) const;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const UserInfoCommandBuilder& builder() const { return builder_; }

  private:
    void send(const BLECommand& command) const;

    std::shared_ptr<BLECommandExecutor> executor_;
    UserInfoCommandBuilder builder_;
};

}  // namespace qzble
