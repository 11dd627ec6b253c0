/*
 * Keeps one device's accumulated information behind a mutex and fills it by sending queries
 * through the shared executor, decoding each answer with the parser and folding it into the
 * accumulator. Every answer reaches the accumulator through fold: sendAndApply serves the
 * initialization and refresh lists, query serves single typed reads, and apply takes frames handed
 * in from outside. updateBoundDeviceInfo is the one other writer. The executor call itself runs
 * with no lock held, so answers can be folded and read while a command waits. initialize also
 * checks each step's answer to decide whether to send the first-connection pairing request, which
 * it does at most once.
 */
#include "qzble/session/DeviceInfoService.hpp"

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/session/DeviceBoundQuery.hpp"
#include "qzble/support/TimeZone.hpp"

namespace qzble {

namespace {

// A given ID is returned untouched, even an empty string. Only an absent one is derived from the
// MAC and UUID through deviceKey.
std::string deviceIDFor(const QZBLEDeviceInfo& info, std::optional<std::string> given) {
    if (given) return std::move(*given);
    return deviceKey(info.mac, info.uuid);
}

// Only a command time-out matches. initialize skips the step for it and rethrows every other kind.
bool isTimeout(const QZBLEError& error) {
    return error.kind() == QZBLEError::Kind::commandTimedOut;
}

// Whether the answer of a step asks for the connection request.
bool callsForConnectionRequest(DeviceInitializationStep step, const DeviceInfoResponse& response) {
    // After the device-type announcement, the request is called for only when the answer is a
    // capabilities answer that supports new-connection pairing and reports platform 1 or 6. An
    // answer of any other kind gives false.
    if (step == DeviceInitializationStep::bindDeviceType) {
        const auto* caps = response.get_if<DeviceInfoResponse::ConnectionCapabilities>();
        return caps && caps->capabilities.isNewConnectionPairingSupported &&
               (caps->capabilities.platform == 1 || caps->capabilities.platform == 6);
    }
    // After the bond step, a bond-status answer with any status other than 1 calls for the
    // request. A missing answer or one of another kind does not.
    if (step == DeviceInitializationStep::bondSystem) {
        const auto* bond = response.get_if<DeviceInfoResponse::BondStatus>();
        return bond && bond->status != 1;
    }
    return false;
}

// The single queries: one command each, answer header from the queue's rule.
BLECommand singleQuery(Bytes frame, std::uint8_t command) {
    return BLECommandBuilder::fixedCommand(std::move(frame), false, true, std::nullopt, command);
}

}  // namespace

// Members initialise in declaration order, so initialDeviceInfo_ and deviceID_ read deviceInfo
// before accumulator_ moves it. Reordering the fields in the class would hand them a moved-from
// value.
DeviceInfoService::DeviceInfoService(QZBLEDeviceInfo deviceInfo, std::shared_ptr<BLECommandExecutor> executor,
                                     DeviceInfoResponseParser parser, BLECommandBuilder commandBuilder,
                                     DeviceInitializationSequence initializationSequence,
                                     std::optional<std::string> deviceID, IsDeviceBound isDeviceBound)
    : initialDeviceInfo_(deviceInfo),
      executor_(std::move(executor)),
      parser_(parser),
      commandBuilder_(std::move(commandBuilder)),
      initializationSequence_(std::move(initializationSequence)),
      deviceID_(deviceIDFor(deviceInfo, std::move(deviceID))),
      isDeviceBound_(std::move(isDeviceBound)),
      accumulator_(std::move(deviceInfo)) {}

// The copy is taken under the lock, so the caller may keep it while other threads fold new
// answers.
QZBLEDeviceInfo DeviceInfoService::current() const {
    std::lock_guard lock(mutex_);
    return accumulator_.deviceInfo();
}

std::optional<bool> DeviceInfoService::isClassicBluetoothConnected() const {
    std::lock_guard lock(mutex_);
    return accumulator_.isClassicBluetoothConnected();
}

std::optional<bool> DeviceInfoService::isAudioBluetoothConnected() const {
    std::lock_guard lock(mutex_);
    return accumulator_.isAudioBluetoothConnected();
}

// Holds the lock only for the accumulator update, never across a command or a host call.
void DeviceInfoService::fold(const DeviceInfoResponse& response) {
    std::lock_guard lock(mutex_);
    accumulator_.apply(response);
}

// No answer from the executor decodes to nothing instead of failing. A frame the parser does not
// recognise also gives nothing.
std::optional<DeviceInfoResponse> DeviceInfoService::decode(const std::optional<Bytes>& answer) const {
    if (!answer) return std::nullopt;
    return parser_.parse(*answer);
}

// The decoded answer is returned after folding so initialize can inspect its kind. An undecodable
// answer folds nothing. Executor errors propagate unchanged.
std::optional<DeviceInfoResponse> DeviceInfoService::sendAndApply(const BLECommand& command) {
    // No lock here: the wait for the answer must not hold up the other operations.
    auto response = decode(executor_->execute(command));
    if (response) fold(*response);
    return response;
}

// Example: with pairing enabled and a bindDeviceType answer that calls for the request, the
// pairing command goes out right after that step. The bondSystem answer is then no longer checked.
QZBLEDeviceInfo DeviceInfoService::initialize(std::chrono::system_clock::time_point date,
                                              const TimeZone& timeZone,
                                              const QZPairingPolicy& pairingPolicy) {
    const auto commands = initializationSequence_.commands(date, timeZone);
    bool connectionRequestSent = false;
    for (const auto& step : commands) {
        std::optional<DeviceInfoResponse> response;
        try {
            response = sendAndApply(step.command);
        } catch (const QZBLEError& error) {
            if (!isTimeout(error)) throw;
            continue;  // a device that does not know a query must not stop the others
        }
        // With no decodable answer, a disabled policy or a request already sent, the step ends
        // here.
        if (!response || !pairingPolicy.isEnabled || connectionRequestSent) continue;
        if (!callsForConnectionRequest(step.step, *response)) continue;

        // The host's bound check runs outside the mutex. Bound becomes status 1, anything else 0.
        const std::uint8_t status = askIsDeviceBound(isDeviceBound_, deviceID_) ? 1 : 0;
        // Without a name in the policy, the device name accumulated by earlier steps is used.
        const std::string phoneName = pairingPolicy.phoneName ? *pairingPolicy.phoneName : current().name;
        try {
            sendAndApply(commandBuilder_.firstConnectionPairing(status, phoneName, pairingPolicy.userID));
        } catch (const QZBLEError& error) {
            if (!isTimeout(error)) throw;
        }
        // The flag is set even when the pairing command timed out, so this run never retries the
        // request.
        connectionRequestSent = true;
    }
    return current();
}

// Unlike the initialization list, this has no announcement, no time sync and no bond step, and it
// asks for the version with false instead of true.
std::vector<BLECommand> DeviceInfoService::refreshCommands() const {
    return {commandBuilder_.version(false),
            commandBuilder_.batteryLevel(),
            commandBuilder_.classicBluetoothConnectionStatus(),
            commandBuilder_.phoneMTU(false),
            commandBuilder_.deviceSize(),
            commandBuilder_.deviceSN(),
            commandBuilder_.temperatureVersion()};
}

QZBLEDeviceInfo DeviceInfoService::refresh() {
    // There is no try block here: the first error, time-out or not, stops the loop. Answers folded
    // before it stay.
    for (const auto& command : refreshCommands()) sendAndApply(command);
    return current();
}

// holder is the caller's storage. The returned reference points into it and stays valid only while
// the caller's holder lives.
template <class Case>
const Case& DeviceInfoService::query(const BLECommand& command, std::optional<DeviceInfoResponse>& holder) {
    holder = decode(executor_->execute(command));
    const Case* value = holder ? holder->get_if<Case>() : nullptr;
    // An answer of another kind is left to the router; this query folds only what it asked for.
    if (!value) throw QZBLEError::invalidResponse();
    fold(*holder);
    return *value;
}

// holder outlives the call expression, so battery is copied out before the reference dies.
QZBattery DeviceInfoService::refreshBattery() {
    std::optional<DeviceInfoResponse> holder;
    return query<DeviceInfoResponse::Battery>(commandBuilder_.batteryLevel(), holder).battery;
}

bool DeviceInfoService::refreshClassicBluetoothStatus() {
    std::optional<DeviceInfoResponse> holder;
    return query<DeviceInfoResponse::ClassicBluetoothConnected>(
               commandBuilder_.classicBluetoothConnectionStatus(), holder)
        .connected;
}

bool DeviceInfoService::refreshAudioBluetoothStatus() {
    std::optional<DeviceInfoResponse> holder;
    return query<DeviceInfoResponse::AudioBluetoothConnected>(
               singleQuery({0xAB, 0x00, 0x04, 0xFF, 0xE3, 0x80, 0x01}, 0xE3), holder)
        .connected;
}

// Frames handed in from outside go through here. A frame that does not parse returns nothing and
// leaves the state untouched.
std::optional<DeviceInfoResponse> DeviceInfoService::apply(ByteView data) {
    auto response = parser_.parse(data);
    if (response) fold(*response);
    return response;
}

// The update and the read happen under one lock, so the returned info includes exactly this
// update.
QZBLEDeviceInfo DeviceInfoService::updateBoundDeviceInfo(const QZBoundDeviceInfo& info) {
    std::lock_guard lock(mutex_);
    accumulator_.updateBoundDeviceInfo(info);
    return accumulator_.deviceInfo();
}

}  // namespace qzble
