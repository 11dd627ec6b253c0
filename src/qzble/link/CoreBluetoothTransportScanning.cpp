// Scanning of CoreBluetoothTransport: one open request at a time, started once the central is
// powered on, filtered by name and MAC, bounded by an optional time-out.

#include <algorithm>
#include <cctype>
#include <utility>

#include "qzble/async/Clock.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/CoreBluetoothTransport.hpp"
#include "qzble/platform/bluetooth/ManagerState.hpp"

namespace qzble {

async::AsyncStream<QZBLEDevice> CoreBluetoothTransport::scan(const QZScanOptions& options) {
    // Not a structured binding: clang 14 cannot capture one in a lambda.
    auto made = async::AsyncStream<QZBLEDevice>::makeStream();
    auto& stream = made.first;
    const auto continuation = made.second;
    const std::uint64_t requestID = nextScanRequestID_.fetch_add(1);
    auto self = shared_from_this();
    queue_->async([self, continuation, options, requestID] {
        self->handleScanRequest(continuation, options, requestID);
    });
    // The stop is tied to this request: a stream that was refused, or whose end reaches the queue
    // only after a newer request was admitted, must not stop that newer one.
    continuation.setOnTermination([weak = weak_from_this(), requestID](async::StreamTermination) {
        if (auto transport = weak.lock()) transport->stopScanRequest(requestID);
    });
    return std::move(stream);
}

void CoreBluetoothTransport::stopScan() {
    auto self = shared_from_this();
    queue_->async([self] { self->finishScan(); });
}

void CoreBluetoothTransport::stopScanRequest(std::uint64_t requestID) {
    auto self = shared_from_this();
    queue_->async([self, requestID] {
        if (self->scanContinuation_ && self->scanRequestID_ == requestID) self->finishScan();
    });
}

void CoreBluetoothTransport::handleScanRequest(
    const async::AsyncStream<QZBLEDevice>::Continuation& continuation, const QZScanOptions& options,
    std::uint64_t requestID) {
    if (scanContinuation_) {
        continuation.finish(std::make_exception_ptr(QZBLEError::scanInProgress()));
        return;
    }
    scanContinuation_ = continuation;
    scanRequestID_ = requestID;
    activeScanOptions_ = options;
    if (!centralManager_) createCentralManager();
    log(QZBLELogLevel::info, "scan requested");
    switch (scanRequestState_.request(platform::rawValue(centralManager_->state()))) {
        case CoreBluetoothScanRequestState::Decision::wait:
            return;
        case CoreBluetoothScanRequestState::Decision::start:
            startScanning(options);
            return;
        case CoreBluetoothScanRequestState::Decision::permissionDenied:
            failScan(QZBLEError::permissionDeniedMessage("Bluetooth permission denied"));
            return;
        case CoreBluetoothScanRequestState::Decision::unavailable:
            failScan(QZBLEError::bluetoothUnavailable());
            return;
    }
}

void CoreBluetoothTransport::startScanning(const QZScanOptions& options) {
    if (!scanContinuation_ || !scanRequestState_.hasStarted || !centralManager_) return;
    activeScanOptions_ = options;
    const std::uint64_t now = async::uptimeNanoseconds();
    std::uint64_t remaining = 0;
    if (!options.timeout) {
        scanDeadlineUptimeNanoseconds_.reset();
    } else {
        // Negative and not-a-number time-outs count as 0; infinite or huge ones saturate.
        const std::uint64_t timeout = async::nanosecondsFromSeconds(*options.timeout);
        const std::uint64_t deadline = timeout > UINT64_MAX - now ? UINT64_MAX : now + timeout;
        scanDeadlineUptimeNanoseconds_ = deadline;
        remaining = deadline - now;
        if (remaining == 0) {
            failScan(QZBLEError::scanTimedOut());
            log(QZBLELogLevel::warning, "scan timed out");
            return;
        }
    }
    const std::uint64_t generation = ++scanGeneration_;
    centralManager_->scanForPeripherals(options.allowDuplicates);
    log(QZBLELogLevel::info, "scan started");
    if (options.timeout) armScanTimeout(remaining, generation);
}

void CoreBluetoothTransport::armScanTimeout(std::uint64_t nanoseconds, std::uint64_t generation) {
    if (scanTimeoutTask_) scanTimeoutTask_->cancel();
    const auto delay =
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(nanoseconds, INT64_MAX)));
    scanTimeoutTask_ = queue_->asyncAfter(delay, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->scanTimeoutFired(generation);
    });
}

void CoreBluetoothTransport::scanTimeoutFired(std::uint64_t generation) {
    if (scanGeneration_ != generation) return;
    failScan(QZBLEError::scanTimedOut());
    log(QZBLELogLevel::warning, "scan timed out");
}

void CoreBluetoothTransport::failScan(const QZBLEError& error) {
    endScan(std::make_exception_ptr(error));
}

void CoreBluetoothTransport::finishScan() {
    endScan(nullptr);
}

void CoreBluetoothTransport::endScan(std::exception_ptr error) {
    ++scanGeneration_;
    if (scanTimeoutTask_) scanTimeoutTask_->cancel();
    scanTimeoutTask_.reset();
    if (centralManager_) centralManager_->stopScan();
    // The request is cleared before its stream ends, so nothing that runs on the stream's end
    // sees a request that is already over.
    auto continuation = std::exchange(scanContinuation_, std::nullopt);
    activeScanOptions_.reset();
    scanDeadlineUptimeNanoseconds_.reset();
    scanRequestState_.isPending = false;
    scanRequestState_.hasStarted = false;
    if (continuation) {
        if (error)
            continuation->finish(std::move(error));
        else
            continuation->finish();
    }
    rotateManagerEpochIfIdle();
}

void CoreBluetoothTransport::centralManagerDidDiscover(
    platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral,
    const platform::AdvertisementData& advertisementData, std::int64_t rssi) {
    if (!centralManager_ || &central != centralManager_.get() || !peripheral) return;
    const std::optional<std::string> peripheralName = peripheral->name();
    auto device =
        advertisementParser_.parse(peripheral->identifier(), peripheralName, advertisementData.localName,
                                   advertisementData.manufacturerData, rssi);
    if (!device) return;
    if (!matchesScanFilters(*device, advertisementData.localName, peripheralName)) return;
    peripheralRegistry_.peripherals[device->id] = peripheral;
    log(QZBLELogLevel::debug, "device discovered: " + device->name);
    if (scanContinuation_) scanContinuation_->yield(*device);
}

bool CoreBluetoothTransport::matchesScanFilters(const QZBLEDevice& device,
                                                const std::optional<std::string>& localName,
                                                const std::optional<std::string>& peripheralName) const {
    if (!activeScanOptions_) return true;
    std::vector<std::string> candidates{device.name};
    if (localName) candidates.push_back(*localName);
    if (peripheralName) candidates.push_back(*peripheralName);
    const bool namePasses = std::any_of(candidates.begin(), candidates.end(), [&](const std::string& name) {
        return activeScanOptions_->acceptsDeviceName(name);
    });
    if (!namePasses) return false;
    return activeScanOptions_->acceptsDeviceMac(device.mac);
}

}  // namespace qzble
