/*
 * Runs one connection handshake loop on the caller's task. `run` takes the raw frame stream once
 * and starts the state machine. It then merges three sources into one unbounded input stream:
 * forwarded frames, a time-out wake-up, and, once the machine is `Ready`, a 30 ms drain wake-up.
 * Each frame is passed to `DeviceInfoService::apply`, then to the observer, then as an event to
 * the state machine. The actions the machine returns are logged and carried out by `perform`. On
 * every exit path `stop` cancels the forwarder, the wake-ups and the input stream before `run`
 * returns or rethrows.
 */
#include "qzble/session/ConnectionHandshakeRunner.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/TrafficLogFormatter.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/session/DeviceInfoService.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble {

namespace {

using Input = ConnectionHandshakeRunner::Input;
using Inputs = async::AsyncStream<Input>;
using Event = ConnectionHandshakeEvent;
using R = DeviceInfoResponse;

/// The handshake's delayed inputs (its time-out and the end of the ready drain) in one place.
/// Each is a wake-up on the library clock that only puts its input into the loop's stream and
/// ends the stream: no thread sleeps for it, no host code runs in it, and cancelling it before it
/// fires leaves nothing behind.
class DelayedInput {
  public:
    // The deadline saturates instead of wrapping: with `now` at 10 and `delay` at the maximum
    // minus 5, the sum would overflow, so the deadline becomes the maximum.
    DelayedInput(std::uint64_t delay, Input input, Inputs::Continuation inputs)
        : clock_(async::currentClock()) {
        const std::uint64_t now = clock_->uptimeNanoseconds();
        const std::uint64_t deadline = delay > std::numeric_limits<std::uint64_t>::max() - now
                                           ? std::numeric_limits<std::uint64_t>::max()
                                           : now + delay;
        // The closure holds its own copies of the input and the continuation. Because it finishes
        // the shared stream right after its input, the loop has to break or throw on that input;
        // otherwise its next read finds no input.
        handle_ = clock_->schedule(deadline, [inputs = std::move(inputs), input = std::move(input)] {
            inputs.yield(input);
            inputs.finish();
        });
    }
    // Resetting the optional that holds a `DelayedInput` cancels its wake-up, and `stop` relies on
    // this.
    ~DelayedInput() { clock_->cancel(handle_); }
    DelayedInput(const DelayedInput&) = delete;
    DelayedInput& operator=(const DelayedInput&) = delete;

  private:
    std::shared_ptr<async::Clock> clock_;
    async::TimerHandle handle_ = 0;
};

/// Whole milliseconds of the time-out for the log, cut toward zero and kept in range.
std::int64_t loggedMilliseconds(double seconds) {
    const double ms = seconds * 1000.0;
    if (std::isnan(ms)) return 0;
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

std::string hexOf(std::uint8_t byte) {
    return "0x" + hexByte(byte);
}
std::string hexOf(std::optional<std::uint8_t> byte) {
    return byte ? hexOf(*byte) : "-";
}
const char* boolText(bool value) {
    return value ? "true" : "false";
}
// The caller chooses the placeholder: "-1" for missing firmware versions and "-" elsewhere.
std::string numberOr(std::optional<std::int64_t> value, const char* absent) {
    return value ? std::to_string(*value) : absent;
}
std::string quotedOr(const std::optional<std::string>& value) {
    return value ? *value : "-";
}

// `accountMismatch` breaks to the final return, which also names any value outside the listed
// cases.
const char* pairingResultName(QZConnectionPairingResult result) {
    switch (result) {
        case QZConnectionPairingResult::accepted:
            return "accepted";
        case QZConnectionPairingResult::rejected:
            return "rejected";
        case QZConnectionPairingResult::timedOut:
            return "timedOut";
        case QZConnectionPairingResult::accountNotBound:
            return "accountNotBound";
        case QZConnectionPairingResult::accountMismatch:
            break;
    }
    return "accountMismatch";
}

const char* shapeName(QZScreenShape shape) {
    switch (shape) {
        case QZScreenShape::round:
            return "round";
        case QZScreenShape::square:
            return "square";
        case QZScreenShape::rectangle:
            return "rectangle";
        case QZScreenShape::unknown:
            break;
    }
    return "unknown";
}

// Values that are not finite, or are too large for `int64_t`, give "-"; the rest are cut toward
// zero, so 240.9 gives "240".
std::string wholeNumber(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return "-";
    return std::to_string(static_cast<std::int64_t>(value));
}

// Only four response kinds become events. Battery, MTU, screen and the other kinds are logged and
// shown to the observer but do not move the state machine. A firmware answer becomes
// `DeviceInfoReceived` without its contents.
std::optional<Event> eventFor(const DeviceInfoResponse& response) {
    if (const auto* caps = response.get_if<R::ConnectionCapabilities>())
        return Event{Event::CapabilitiesReceived{caps->capabilities}};
    if (const auto* bond = response.get_if<R::BondStatus>())
        return Event{Event::BondStatusReceived{bond->status}};
    if (const auto* pairing = response.get_if<R::ConnectionPairing>())
        return Event{Event::ConnectionResultReceived{pairing->result}};
    if (response.is<R::Firmware>()) return Event{Event::DeviceInfoReceived{}};
    return std::nullopt;
}

}  // namespace

// Only stores its arguments; `rawDataStream_` holds the frame stream until `run` takes it.
ConnectionHandshakeRunner::ConnectionHandshakeRunner(
    std::shared_ptr<BLECommandExecutor> executor, async::AsyncStream<Bytes> rawDataStream,
    std::shared_ptr<DeviceInfoService> deviceInfo, BLECommandBuilder commandBuilder,
    UserInfoCommandBuilder userInfoCommandBuilder, std::shared_ptr<QZBLELogger> logger,
    QZConnectionPurpose purpose, std::optional<QZBLEConnectionLogContext> connectionLogContext,
    QZPairingPolicy pairingPolicy, std::string deviceID, IsDeviceBound isDeviceBound, OnResponse onResponse)
    : executor(std::move(executor)),
      deviceInfo(std::move(deviceInfo)),
      commandBuilder(std::move(commandBuilder)),
      userInfoCommandBuilder(userInfoCommandBuilder),
      logger(std::move(logger)),
      purpose(purpose),
      connectionLogContext(std::move(connectionLogContext)),
      pairingPolicy(std::move(pairingPolicy)),
      deviceID(std::move(deviceID)),
      isDeviceBound(std::move(isDeviceBound)),
      onResponse(std::move(onResponse)),
      rawDataStream_(std::move(rawDataStream)) {}

ConnectionHandshakeRunner::~ConnectionHandshakeRunner() = default;

// With no logger, every line is skipped.
void ConnectionHandshakeRunner::log(QZBLELogLevel level, const std::string& message) const {
    if (logger) logger->log(level, tag, message);
}

// With no context, this gives a line such as "handshake.start purpose=... timeoutMs=5000", with
// `extra` added after a space only when it is non-empty; `errorCode` is then dropped.
std::string ConnectionHandshakeRunner::stageLine(const std::string& stage,
                                                 const std::optional<std::string>& errorCode,
                                                 const std::string& extra) const {
    if (connectionLogContext)
        return connectionLogContext->logFields(stage, std::nullopt, errorCode, extra, true);
    std::string line = stage + " purpose=" + std::string(toString(purpose));
    if (!extra.empty()) line += " " + extra;
    return line;
}

void ConnectionHandshakeRunner::run(double timeout) {
    // An emptied `rawDataStream_` marks a runner that has already run, so a second call throws
    // `logic_error`.
    if (!rawDataStream_) throw std::logic_error("a connection handshake runs once");
    // The stream moves into shared ownership so the forwarder task can read it, and the reset
    // marks this runner as used.
    auto frames = std::make_shared<async::AsyncStream<Bytes>>(std::move(*rawDataStream_));
    rawDataStream_.reset();

    ConnectionHandshakeStateMachine machine(purpose, pairingPolicy, isDeviceBound, deviceID);
    log(QZBLELogLevel::info, stageLine("handshake.start", std::nullopt,
                                       "timeoutMs=" + std::to_string(loggedMilliseconds(timeout))));
    // The start actions are performed before the forwarder and the time-out exist. A throw here
    // therefore leaves nothing to stop.
    applyActions(machine.handle(Event{Event::Start{}}), machine.state);

    // The buffer is unbounded, so neither the forwarder nor a wake-up ever blocks when it yields.
    auto streams = Inputs::makeStream(async::BufferingPolicy::unbounded());
    Inputs& inputs = streams.first;
    const Inputs::Continuation continuation = streams.second;
    // The forwarder finishes the input stream when the frames end, normally or with an error,
    // unless it was cancelled. The loop then finds no input and fails with
    // `disconnectedDuringCommand`.
    async::Task<void> forwarder([frames, continuation] {
        try {
            while (auto frame = frames->next()) continuation.yield(Input{Input::Data{std::move(*frame)}});
        } catch (...) {
            // A stream that ends with an error ends the handshake like one that ends normally.
        }
        if (!async::isCancelled()) continuation.finish();
    });
    std::optional<DelayedInput> timer;
    // The time-out is counted from here, after the start actions have been sent.
    timer.emplace(async::nanosecondsFromSeconds(timeout), Input{Input::TimedOut{}}, continuation);
    std::optional<DelayedInput> drain;

    // The forwarder and wake-ups are cancelled, and the input stream is cancelled, before the
    // wait, so nothing is still yielding or blocked in a read when the wait returns.
    const auto stop = [&] {
        forwarder.cancel();
        timer.reset();
        drain.reset();
        inputs.cancel();
        // The forwarder has let go of the frame stream once this returns.
        forwarder.wait();
    };

    // Tracks the machine's state after the previous input, so the time-out and drain branches can
    // tell whether the handshake had already reached `Ready`.
    ConnectionHandshakeState currentState = machine.state;
    try {
        while (true) {
            auto input = inputs.next();
            // An ended input stream throws `CancellationError` if the task was cancelled, and
            // otherwise logs the last applied state and throws `disconnectedDuringCommand`.
            if (!input) {
                async::checkCancellation();
                log(QZBLELogLevel::error, stageLine("handshake.failure", "DeviceRejected",
                                                    "state=" + handshakeStateText(finalState_)));
                throw QZBLEError::disconnectedDuringCommand();
            }
            if (auto* data = std::get_if<Input::Data>(&input->value)) {
                // Frames that arrive during the drain are still processed, so late answers reach
                // the device-information service and the observer.
                applyActions(processFrame(data->frame, machine), machine.state);
            } else if (std::holds_alternative<Input::TimedOut>(input->value)) {
                log(QZBLELogLevel::warning, stageLine("handshake.timeout", std::nullopt, ""));
                // A time-out after `Ready` ends the run successfully, just as the end of the drain
                // does.
                if (currentState.is<ConnectionHandshakeState::Ready>()) break;
                // A machine that has already failed is not given `TimedOut`; applying an empty
                // list still records and logs the state.
                const auto actions = machine.state.is<ConnectionHandshakeState::Failed>()
                                         ? std::vector<ConnectionHandshakeAction>{}
                                         : machine.handle(Event{Event::TimedOut{}});
                applyActions(actions, machine.state);
            } else {
                // The drain's end returns only when the last state was `Ready`; otherwise the
                // state is re-logged and the loop reads on.
                if (currentState.is<ConnectionHandshakeState::Ready>()) break;
                applyActions({}, machine.state);
            }
            currentState = machine.state;
            // The drain starts once, on the first input that leaves the machine `Ready`, and lasts
            // `readyDrainNanoseconds` (30 ms).
            if (currentState.is<ConnectionHandshakeState::Ready>() && !drain) {
                drain.emplace(readyDrainNanoseconds, Input{Input::ReadyDrainComplete{}}, continuation);
            }
        }
    } catch (...) {
        // Any throw, whether a failure, a cancellation or a send error, stops the helpers before
        // it is rethrown.
        stop();
        throw;
    }
    stop();
}

std::vector<ConnectionHandshakeAction> ConnectionHandshakeRunner::processFrame(
    const Bytes& frame, ConnectionHandshakeStateMachine& machine) {
    log(QZBLELogLevel::debug, "handshake RX raw=" + trafficHex(frame));
    // `apply` records the frame in the device-information service and returns the parsed answer,
    // or nothing for a frame it does not parse.
    const auto response = deviceInfo->apply(frame);
    if (!response) {
        log(QZBLELogLevel::debug, "handshake RX ignored; parser returned nil");
        return {};
    }
    log(QZBLELogLevel::info, "handshake RX " + handshakeResponseText(*response));
    // The observer sees every parsed answer before the state machine; its exceptions are swallowed
    // so they cannot end the handshake.
    if (onResponse) {
        try {
            onResponse(*response);
        } catch (...) {
            // An observer never stops the handshake.
        }
    }
    // Once failed, frames are still recorded and observed, but no further event reaches the
    // machine.
    if (machine.state.is<ConnectionHandshakeState::Failed>()) return {};
    const auto event = eventFor(*response);
    if (!event) return {};
    return machine.handle(*event);
}

// `finalState_` is set before `perform` runs, so if an action throws, the end-of-input log and
// `finalState()` still show the state whose actions were being applied.
void ConnectionHandshakeRunner::applyActions(const std::vector<ConnectionHandshakeAction>& actions,
                                             const ConnectionHandshakeState& state) {
    finalState_ = state;
    if (actions.empty()) {
        log(QZBLELogLevel::debug, "handshake state=" + handshakeStateText(state) + " actions=none");
    } else {
        log(QZBLELogLevel::info,
            "handshake state=" + handshakeStateText(state) + " actions=" + handshakeActionsText(actions));
    }
    perform(actions);
}

std::string ConnectionHandshakeRunner::handshakeResponseText(const DeviceInfoResponse& response) {
    if (const auto* caps = response.get_if<R::ConnectionCapabilities>()) {
        const auto& c = caps->capabilities;
        return "FF20 capabilities platform=" + hexOf(c.platform) + " chipType=" + hexOf(c.chipType) +
               " connectFlag1=" + hexOf(c.connectFlag1) + " functionFlag1=" + hexOf(c.functionFlag1) +
               " deviceType=" + hexOf(c.deviceType) + " otaMode=" + hexOf(c.otaMode) +
               " requiresPairing=" + boolText(c.isNewConnectionPairingSupported) +
               " dualMode=" + boolText(c.isDualMode) +
               " classicBt=" + boolText(c.isClassicBluetoothPairingSupported);
    }
    if (const auto* bond = response.get_if<R::BondStatus>())
        return "FF21 bond status=" + std::to_string(bond->status);
    if (const auto* pairing = response.get_if<R::ConnectionPairing>())
        return std::string("FFE0 connect result=") + pairingResultName(pairing->result);
    if (const auto* firmware = response.get_if<R::Firmware>()) {
        const auto& f = firmware->info;
        return "FF92 device info version=" + f.version + " deviceType=" + std::to_string(f.deviceType) +
               " major=" + numberOr(f.firmwareMajorVersion, "-1") +
               " minor=" + numberOr(f.firmwareMinorVersion, "-1");
    }
    if (const auto* mtu = response.get_if<R::Mtu>()) {
        return "FFA7 mtu=" + std::to_string(mtu->info.phoneMTU) +
               " dialMarketVersion=" + numberOr(mtu->info.dialMarketVersion, "-");
    }
    if (const auto* screen = response.get_if<R::Screen>()) {
        return "EA14 screen width=" + wholeNumber(screen->size.width) +
               " height=" + wholeNumber(screen->size.height) +
               " shape=" + (screen->shape ? shapeName(*screen->shape) : "-");
    }
    // The remaining kinds use `caseName`; a kind not matched below is logged by that name alone.
    const std::string name = caseName(response);
    if (const auto* battery = response.get_if<R::Battery>())
        return name + " percent=" + std::to_string(battery->battery.percent);
    if (const auto* classic = response.get_if<R::ClassicBluetoothConnected>())
        return name + " connected=" + boolText(classic->connected);
    if (const auto* audio = response.get_if<R::AudioBluetoothConnected>())
        return name + " connected=" + boolText(audio->connected);
    if (const auto* extension = response.get_if<R::FirmwareExtension>())
        return name + " subCode=" + quotedOr(extension->info.subCode) +
               " customDialCount=" + numberOr(extension->info.customDialCount, "-");
    if (const auto* sn = response.get_if<R::DeviceSN>()) return name + " sn=" + sn->sn;
    if (const auto* mac = response.get_if<R::AudioMAC>()) return name + " mac=" + mac->mac;
    return name;
}

}  // namespace qzble
