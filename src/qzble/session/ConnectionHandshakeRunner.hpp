#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/model/QZBLEConnectionLogContext.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/services/settings/UserInfoCommandBuilder.hpp"
#include "qzble/session/ConnectionHandshakeStateMachine.hpp"
#include "qzble/session/DeviceInfoResponse.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;
class DeviceInfoService;
class QZBLEError;

/// Carries out one connection handshake on a freshly connected device: reads the device's
/// frames, lets the device-information service record each one, feeds the parsed answers to a
/// `ConnectionHandshakeStateMachine`, performs the actions it returns, and fails when the time-out
/// passes first. Every line it writes carries the tag "ConnectionHandshake"; frame bytes go through
/// the traffic formatter, so the connection request's user ID never reaches the log.
///
/// Threading: `run` blocks the caller's task and is called once. Beside it run one forwarder task
/// (frames into the loop's input stream) and two clock wake-ups (the time-out and the end of the
/// ready drain) that only put an input into that stream; the loop takes the inputs one at a time,
/// so the state machine and the runner's state are touched by the caller's thread alone. No lock
/// is held anywhere; host code (logger, `isDeviceBound`, `onResponse`) runs on the caller's thread.
class ConnectionHandshakeRunner {
  public:
    using IsDeviceBound = std::function<bool(const std::string&)>;
    /// Sees every parsed answer before the state machine does; must not throw (a throw is dropped).
    using OnResponse = std::function<void(const DeviceInfoResponse&)>;

    /// One input of the run's loop.
    struct Input {
        struct Data {
            Bytes frame;
        };
        struct TimedOut {};
        struct ReadyDrainComplete {};
        std::variant<Data, TimedOut, ReadyDrainComplete> value;
    };

    static constexpr std::uint64_t readyDrainNanoseconds = 30'000'000;
    static constexpr const char* tag = "ConnectionHandshake";

    ConnectionHandshakeRunner(std::shared_ptr<BLECommandExecutor> executor,
                              async::AsyncStream<Bytes> rawDataStream,
                              std::shared_ptr<DeviceInfoService> deviceInfo, BLECommandBuilder commandBuilder,
                              UserInfoCommandBuilder userInfoCommandBuilder,
                              std::shared_ptr<QZBLELogger> logger, QZConnectionPurpose purpose,
                              std::optional<QZBLEConnectionLogContext> connectionLogContext,
                              QZPairingPolicy pairingPolicy, std::string deviceID,
                              IsDeviceBound isDeviceBound, OnResponse onResponse = nullptr);
    ~ConnectionHandshakeRunner();
    ConnectionHandshakeRunner(const ConnectionHandshakeRunner&) = delete;
    ConnectionHandshakeRunner& operator=(const ConnectionHandshakeRunner&) = delete;

    /// Returns once the handshake is ready and the 30 ms drain has passed (or the time-out came
    /// during the drain). Throws the failure's `QZBLEError`, `disconnectedDuringCommand` when the
    /// frames end first, a command's error unchanged, or `async::CancellationError` when the
    /// calling task is cancelled. `timeout` is in seconds; negative or not a number counts as 0.
    void run(double timeout);

    /// Carries the actions out in order; stops at the first failure. Sends without waiting for
    /// answers: they come back as frames.
    void perform(const std::vector<ConnectionHandshakeAction>& actions);

    /// The last state whose actions were applied; `idle` before the run.
    const ConnectionHandshakeState& finalState() const { return finalState_; }

    /// The info-level text of a parsed answer ("FF21 bond status=0").
    static std::string handshakeResponseText(const DeviceInfoResponse& response);
    /// The error a failure ends the connect with.
    static QZBLEError errorFor(ConnectionHandshakeFailure failure);

    const std::shared_ptr<BLECommandExecutor> executor;
    const std::shared_ptr<DeviceInfoService> deviceInfo;
    const BLECommandBuilder commandBuilder;
    const UserInfoCommandBuilder userInfoCommandBuilder;
    const std::shared_ptr<QZBLELogger> logger;
    const QZConnectionPurpose purpose;
    const std::optional<QZBLEConnectionLogContext> connectionLogContext;
    const QZPairingPolicy pairingPolicy;
    const std::string deviceID;
    const IsDeviceBound isDeviceBound;
    const OnResponse onResponse;

  private:
    void applyActions(const std::vector<ConnectionHandshakeAction>& actions,
                      const ConnectionHandshakeState& state);
    std::vector<ConnectionHandshakeAction> processFrame(const Bytes& frame,
                                                        ConnectionHandshakeStateMachine& machine);
    void sendWithoutResponse(const BLECommand& command);
    void fail(ConnectionHandshakeFailure failure);
    /// The connection line of `stage` with the context, or `stage purpose=... extra` without one.
    std::string stageLine(const std::string& stage, const std::optional<std::string>& errorCode,
                          const std::string& extra) const;
    void log(QZBLELogLevel level, const std::string& message) const;

    std::optional<async::AsyncStream<Bytes>> rawDataStream_;
    ConnectionHandshakeState finalState_;
};

}  // namespace qzble
