#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBattery.hpp"
#include "qzble/model/QZBoundDeviceInfo.hpp"
#include "qzble/session/DeviceInfoAccumulator.hpp"
#include "qzble/session/DeviceInfoResponse.hpp"
#include "qzble/session/DeviceInfoResponseParser.hpp"
#include "qzble/session/DeviceInitializationSequence.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;
class TimeZone;
struct BLECommand;
struct QZPairingPolicy;

/// The one owner of a connected device's information: sends the information queries, folds
/// their answers in, and folds in every answer that the handshake and the packet router hand it.
/// It publishes nothing itself; its callers publish what it returns.
///
/// Threading: any thread, any number of callers at once. The private mutex guards the
/// accumulator only and is never held across a command, the host's `isDeviceBound` or any other
/// call out, so an operation waiting for an answer lets `apply`, `current` and even another
/// refresh run meanwhile. The command queue behind the executor keeps the link to one request at
/// a time. An answer a query receives also reaches `apply` through the router: folding is
/// idempotent, so seeing it twice is harmless.
class DeviceInfoService {
  public:
    using IsDeviceBound = std::function<bool(const std::string&)>;

    /// `deviceID` is the key passed to `isDeviceBound`; absent, it is the device's MAC, or
    /// without one (or with an empty one) the upper-case text of its UUID.
    DeviceInfoService(QZBLEDeviceInfo deviceInfo, std::shared_ptr<BLECommandExecutor> executor,
                      DeviceInfoResponseParser parser, BLECommandBuilder commandBuilder,
                      DeviceInitializationSequence initializationSequence,
                      std::optional<std::string> deviceID, IsDeviceBound isDeviceBound);

    /// A copy of the accumulated information.
    QZBLEDeviceInfo current() const;
    /// The last classic-Bluetooth answer (FFA6); absent until the device answered.
    std::optional<bool> isClassicBluetoothConnected() const;
    /// The last audio-Bluetooth answer (FFE3, EAE3); absent until the device answered.
    std::optional<bool> isAudioBluetoothConnected() const;

    const QZBLEDeviceInfo& initialDeviceInfo() const { return initialDeviceInfo_; }
    const std::string& deviceID() const { return deviceID_; }

    /// Runs the initialization list. A command time-out skips its step; any other failure ends
    /// the run and propagates (what was folded stays). With the policy enabled, sends the
    /// connection request at most once, right after the step that calls for it.
    QZBLEDeviceInfo initialize(std::chrono::system_clock::time_point date, const TimeZone& timeZone,
                               const QZPairingPolicy& pairingPolicy);
    /// Re-reads every piece of information; the first failure, time-outs included, propagates.
    QZBLEDeviceInfo refresh();
    /// Each throws `QZBLEError::invalidResponse()` for no answer or one of another kind.
    QZBattery refreshBattery();
    bool refreshClassicBluetoothStatus();
    bool refreshAudioBluetoothStatus();

    /// Folds in one received frame; the decoded answer, or nothing when it is not one.
    std::optional<DeviceInfoResponse> apply(ByteView data);
    QZBLEDeviceInfo updateBoundDeviceInfo(const QZBoundDeviceInfo& info);

  private:
    /// In order: firmware version, battery, classic status, MTU, screen, serial number, extension.
    std::vector<BLECommand> refreshCommands() const;
    std::optional<DeviceInfoResponse> sendAndApply(const BLECommand& command);
    std::optional<DeviceInfoResponse> decode(const std::optional<Bytes>& answer) const;
    void fold(const DeviceInfoResponse& response);
    template <class Case>
    const Case& query(const BLECommand& command, std::optional<DeviceInfoResponse>& holder);

    const QZBLEDeviceInfo initialDeviceInfo_;
    const std::shared_ptr<BLECommandExecutor> executor_;
    const DeviceInfoResponseParser parser_;
    const BLECommandBuilder commandBuilder_;
    const DeviceInitializationSequence initializationSequence_;
    const std::string deviceID_;
    const IsDeviceBound isDeviceBound_;

    mutable std::mutex mutex_;
    DeviceInfoAccumulator accumulator_;
};

}  // namespace qzble
