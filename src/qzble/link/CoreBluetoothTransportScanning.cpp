// Scanning of CoreBluetoothTransport: one open request at a time, started once the central is
// powered on, filtered by name and MAC, bounded by an optional time-out.

#include <algorithm>
#include <cctype>
#include <utility>

#include "qzble/async/Clock.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/CoreBluetoothTransport.hpp"
#include "qzble/link/detail/CoreBluetoothTransportState.hpp"
#include "qzble/platform/bluetooth/ManagerState.hpp"

namespace qzble {

// The stream is returned at once; admission happens later on the queue. Each call takes a new ID
// from the atomic counter, and that ID ties the termination handler to this request only.
async::AsyncStream<QZBLEDevice> CoreBluetoothTransport::scan(const QZScanOptions& options) {
    // Not a structured binding: clang 14 cannot capture one in a lambda.
    auto made = async::AsyncStream<QZBLEDevice>::makeStream();
    auto& stream = made.first;
    const auto continuation = made.second;
    const std::uint64_t requestID = state_->nextScanRequestID.fetch_add(1);
    state_->onQueue([continuation, options, requestID](State& state) {
        state.handleScanRequest(continuation, options, requestID);
    });
    // The stop is tied to this request: a stream that was refused, or whose end reaches the queue
    // only after a newer request was admitted, must not stop that newer one.
    continuation.setOnTermination([weak = weak_from_this(), requestID](async::StreamTermination) {
        auto transport = weak.lock();
        if (!transport) return;
        transport->state_->onQueue([requestID](State& state) {
            // Only the open request that still has this ID is ended. A refused or superseded
            // stream's termination does nothing.
            if (state.scanContinuation && state.scanRequestID == requestID) state.endScan(nullptr);
        });
    });
    return std::move(stream);
}

void CoreBluetoothTransport::stopScan() {
    // Unlike a stream's termination, this ends whatever request is open, whatever its ID.
    state_->onQueue([](State& state) { state.endScan(nullptr); });
}

void CoreBluetoothTransport::State::handleScanRequest(
    const async::AsyncStream<QZBLEDevice>::Continuation& continuation, const QZScanOptions& options,
    std::uint64_t requestID) {
    // A second request while one is open is finished at once with scanInProgress. The open request
    // is left untouched.
    if (scanContinuation) {
        continuation.finish(std::make_exception_ptr(QZBLEError::scanInProgress()));
        return;
    }
    scanContinuation = continuation;
    scanRequestID = requestID;
    activeScanOptions = options;
    // The central manager is created only when a scan first needs it.
    if (!centralManager) createCentralManager();
    log(QZBLELogLevel::info, "scan requested");
    // The request state decides from the manager's raw state. On wait the request stays open
    // without a platform scan, and `startScanning` does nothing until `hasStarted` is set.
    switch (scanRequestState.request(platform::rawValue(centralManager->state()))) {
        case CoreBluetoothScanRequestState::Decision::wait:
            return;
        case CoreBluetoothScanRequestState::Decision::start:
            startScanning(options);
            return;
        case CoreBluetoothScanRequestState::Decision::permissionDenied:
            endScan(
                std::make_exception_ptr(QZBLEError::permissionDeniedMessage("Bluetooth permission denied")));
            return;
        case CoreBluetoothScanRequestState::Decision::unavailable:
            endScan(std::make_exception_ptr(QZBLEError::bluetoothUnavailable()));
            return;
    }
}

void CoreBluetoothTransport::State::startScanning(const QZScanOptions& options) {
    // Nothing happens unless a request is open, the request state marks it started, and a manager
    // exists.
    if (!scanContinuation || !scanRequestState.hasStarted || !centralManager) return;
    activeScanOptions = options;
    const std::uint64_t now = async::uptimeNanoseconds();
    std::uint64_t remaining = 0;
    if (!options.timeout) {
        scanDeadlineUptimeNanoseconds.reset();
    } else {
        // Negative and not-a-number time-outs count as 0; infinite or huge ones saturate.
        const std::uint64_t timeout = async::nanosecondsFromSeconds(*options.timeout);
        // For example, now 5e9 with a time-out of 2e9 gives a deadline of 7e9 and 2e9 remaining.
        // The deadline is capped at UINT64_MAX instead of wrapping.
        const std::uint64_t deadline = timeout > UINT64_MAX - now ? UINT64_MAX : now + timeout;
        scanDeadlineUptimeNanoseconds = deadline;
        remaining = deadline - now;
        // Remaining is 0 only for a zero time-out, which includes negative and not-a-number ones.
        // The request then ends before any platform scan starts.
        if (remaining == 0) {
            endScan(std::make_exception_ptr(QZBLEError::scanTimedOut()));
            log(QZBLELogLevel::warning, "scan timed out");
            return;
        }
    }
    // A new generation is taken before the timer is armed, so a timer left from an earlier start
    // sees a different value and does nothing.
    const std::uint64_t generation = ++scanGeneration;
    centralManager->scanForPeripherals(options.allowDuplicates);
    log(QZBLELogLevel::info, "scan started");
    if (options.timeout) armScanTimeout(remaining, generation);
}

void CoreBluetoothTransport::State::armScanTimeout(std::uint64_t nanoseconds, std::uint64_t generation) {
    if (scanTimeoutTask) scanTimeoutTask->cancel();
    // The delay is clamped to INT64_MAX because chrono nanoseconds is signed. A saturated deadline
    // would otherwise turn into a negative delay.
    const auto delay =
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(nanoseconds, INT64_MAX)));
    scanTimeoutTask = queue->asyncAfter(delay, [weak = weakSelf(), generation] {
        if (auto transport = weak.lock()) transport->state_->scanTimeoutFired(generation);
    });
}

void CoreBluetoothTransport::State::scanTimeoutFired(std::uint64_t generation) {
    // A generation mismatch means the scan was ended or restarted after this timer was armed, so
    // the timer is ignored.
    if (scanGeneration != generation) return;
    endScan(std::make_exception_ptr(QZBLEError::scanTimedOut()));
    log(QZBLELogLevel::warning, "scan timed out");
}

void CoreBluetoothTransport::State::endScan(std::exception_ptr error) {
    // Bumping the generation makes a time-out that is already queued a no-op, even if its cancel
    // comes too late.
    ++scanGeneration;
    if (scanTimeoutTask) scanTimeoutTask->cancel();
    scanTimeoutTask.reset();
    if (centralManager) centralManager->stopScan();
    // The request is cleared before its stream ends, so nothing that runs on the stream's end
    // sees a request that is already over.
    auto continuation = std::exchange(scanContinuation, std::nullopt);
    activeScanOptions.reset();
    scanDeadlineUptimeNanoseconds.reset();
    // The request state is reset so the next request is decided from scratch.
    scanRequestState.isPending = false;
    scanRequestState.hasStarted = false;
    if (continuation) {
        if (error)
            continuation->finish(std::move(error));
        else
            continuation->finish();
    }
    // Called after the stream ends, with the request already cleared, so it sees no scan in
    // progress.
    rotateManagerEpochIfIdle();
}

void CoreBluetoothTransport::centralManagerDidDiscover(
    platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral,
    const platform::AdvertisementData& advertisementData, std::int64_t rssi) {
    state_->discovered(central, peripheral, advertisementData, rssi);
}

void CoreBluetoothTransport::State::discovered(platform::CentralManager& central,
                                               const PeripheralPtr& peripheral,
                                               const platform::AdvertisementData& advertisementData,
                                               std::int64_t rssi) {
    if (!isCurrentCentral(central) || !peripheral) return;
    const std::optional<std::string> peripheralName = peripheral->name();
    auto device =
        advertisementParser.parse(peripheral->identifier(), peripheralName, advertisementData.localName,
                                  advertisementData.manufacturerData, rssi);
    // Advertisements that the parser rejects are dropped without a trace.
    if (!device) return;
    if (!matchesScanFilters(*device, advertisementData.localName, peripheralName)) return;
    // A peripheral handle is kept only for devices that pass the filters. It is kept even when no
    // request is open to receive the device.
    records.peripheral(device->id).known = peripheral;
    log(QZBLELogLevel::debug, "device discovered: " + device->name);
    if (scanContinuation) scanContinuation->yield(*device);
}

bool CoreBluetoothTransport::State::matchesScanFilters(
    const QZBLEDevice& device, const std::optional<std::string>& localName,
    const std::optional<std::string>& peripheralName) const {
    // Without options every device passes, for example one discovered after a request has ended.
    if (!activeScanOptions) return true;
    std::vector<std::string> candidates{device.name};
    if (localName) candidates.push_back(*localName);
    if (peripheralName) candidates.push_back(*peripheralName);
    // The name test passes if any of the parsed name, the advertised local name or the
    // peripheral's own name is accepted. The MAC test must then pass as well.
    const bool namePasses = std::any_of(candidates.begin(), candidates.end(), [&](const std::string& name) {
        return activeScanOptions->acceptsDeviceName(name);
    });
    if (!namePasses) return false;
    return activeScanOptions->acceptsDeviceMac(device.mac);
}

}  // namespace qzble
