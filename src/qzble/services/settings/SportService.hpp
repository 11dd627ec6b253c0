#pragma once

#include <cstdint>
#include <memory>

#include "qzble/link/BLECommand.hpp"
#include "qzble/services/settings/QZSportSessionData.hpp"

namespace qzble {

class BLECommandExecutor;

/// The phone's side of a sport session shared with the device. Every command awaits the device's
/// answer with its own command byte (5 s) and drops it; a call fails with the executor's error.
/// Stateless: calls may overlap from any thread.
class SportService {
  public:
    /// `executor` must not be null.
    explicit SportService(std::shared_ptr<BLECommandExecutor> executor);
    SportService(const SportService&) = delete;
    SportService& operator=(const SportService&) = delete;

    void setSessionState(QZSportSessionState state, std::uint16_t sportType);
    void respondToDeviceSwitch(QZSportSwitchResponse response);
    void sendData(const QZSportSessionData& data);

    static BLECommand sessionStateCommand(QZSportSessionState state, std::uint16_t sportType);
    static BLECommand switchResponseCommand(QZSportSwitchResponse response);
    /// 19 bytes. A duration beyond what the h:m:s bytes carry (256 hours or more) is sent as
    /// 255:59:59; the cadence still uses the real duration.
    static BLECommand dataCommand(const QZSportSessionData& data);

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble
