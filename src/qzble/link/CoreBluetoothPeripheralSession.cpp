#include "qzble/link/CoreBluetoothPeripheralSession.hpp"

#include <cassert>
#include <utility>

#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BLECommandQueueCoordinator.hpp"
#include "qzble/link/PeripheralRxLog.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"
#include "qzble/platform/bluetooth/Service.hpp"

namespace qzble {

namespace {

constexpr const char* kTrafficTag = "Ble_Order";

std::optional<platform::BluetoothUUID> parseUUID(const std::string& text) {
    return platform::BluetoothUUID::fromString(text);
}

template <class T>
std::optional<T> take(std::optional<T>& field) {
    std::optional<T> taken;
    taken.swap(field);
    return taken;
}

std::shared_ptr<platform::Characteristic> firstCharacteristic(
    const std::vector<std::shared_ptr<platform::Characteristic>>& characteristics,
    const platform::BluetoothUUID& uuid) {
    for (const auto& candidate : characteristics) {
        if (candidate && candidate->uuid() == uuid) return candidate;
    }
    return nullptr;
}

std::shared_ptr<platform::Service> firstService(
    const std::optional<std::vector<std::shared_ptr<platform::Service>>>& services,
    const platform::BluetoothUUID& uuid) {
    if (!services) return nullptr;
    for (const auto& candidate : *services) {
        if (candidate && candidate->uuid() == uuid) return candidate;
    }
    return nullptr;
}

bool sameUUID(const std::optional<BLECharacteristicSet>& set,
              const platform::Characteristic& characteristic) {
    return set && set->notify && set->notify->uuid() == characteristic.uuid();
}

// A request that arrives while the one of its kind is still outstanding is turned away, so that
// the first one keeps its discovery and still completes exactly once.
// A blocking operation called from the queue would wait for a step that can never run.
void assertOffQueue(const async::SerialQueue& queue) {
    assert(!queue.isCurrent() && "blocking peripheral session operations must not run on its queue");
    (void)queue;
}

QZBLEError busy(const char* what) {
    return QZBLEError::cancelledMessage(std::string(what) + " already in progress");
}

}  // namespace

CoreBluetoothPeripheralSession::CoreBluetoothPeripheralSession(
    std::shared_ptr<platform::Peripheral> peripheral, BLEServiceConfiguration serviceConfiguration,
    BLEPacketizer packetizer, std::shared_ptr<QZBLELogger> logger,
    std::vector<RawDataContinuation> rawDataContinuations, QZBLEConnectionLogContext connectionLogContext,
    std::shared_ptr<async::SerialQueue> queue)
    : peripheral_(std::move(peripheral)),
      serviceConfiguration_(std::move(serviceConfiguration)),
      packetizer_(packetizer),
      logger_(std::move(logger)),
      rawDataContinuations_(std::move(rawDataContinuations)),
      connectionLogContext_(std::move(connectionLogContext)),
      queue_(std::move(queue)),
      serviceCBUUID_(parseUUID(serviceConfiguration_.serviceUUID)),
      writeCBUUID_(parseUUID(serviceConfiguration_.writeUUID)),
      notifyCBUUID_(parseUUID(serviceConfiguration_.notifyUUID)) {}

CoreBluetoothPeripheralSession::~CoreBluetoothPeripheralSession() = default;

void CoreBluetoothPeripheralSession::attachCommandQueue(
    std::shared_ptr<BLECommandQueueCoordinator> commandQueue) {
    commandQueue_ = std::move(commandQueue);
}

std::shared_ptr<BLECommandQueueCoordinator> CoreBluetoothPeripheralSession::makeCommandQueue(
    const std::shared_ptr<CoreBluetoothPeripheralSession>& session,
    std::uint64_t responseQuarantineNanoseconds) {
    std::weak_ptr<CoreBluetoothPeripheralSession> weak = session;
    auto commandQueue = std::make_shared<BLECommandQueueCoordinator>(
        session->queue_, responseQuarantineNanoseconds,
        [weak](const BLECommand& command) {
            auto self = weak.lock();
            if (!self) throw QZBLEError::characteristicDiscoveryFailed();
            self->sendCommandPackets(command);
        },
        [weak](QZBLELogLevel level, const std::string& message) {
            if (auto self = weak.lock()) self->logForCommandQueue(level, message);
        },
        [](const UUID&) {},
        [logger = session->logger_](QZBLELogLevel level) { return logger->isLoggable(level); });
    session->attachCommandQueue(commandQueue);
    return commandQueue;
}

// ---- plumbing ----

void CoreBluetoothPeripheralSession::onQueue(std::function<void(CoreBluetoothPeripheralSession&)> step) {
    queue_->async([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

bool CoreBluetoothPeripheralSession::accepts(const platform::Peripheral& peripheral) const {
    async::assertOnQueue(*queue_);
    return !terminalError_ && &peripheral == peripheral_.get();
}

void CoreBluetoothPeripheralSession::logConnection(QZBLELogLevel level, const std::string& stage,
                                                   const std::optional<QZBLEError>& error,
                                                   const std::optional<std::string>& detail) {
    std::optional<std::string> code;
    if (error) code = std::string(toString(error->code()));
    logger_->log(level, connectionLogContext_.logFields(stage, std::nullopt, code, detail, true));
}

void CoreBluetoothPeripheralSession::failPrepare(const QZBLEError& error) {
    if (auto waiting = take(prepareContinuation_)) waiting->resumeThrowing(error);
}

void CoreBluetoothPeripheralSession::completeSecondary(const BLECharacteristicSet& set) {
    auto waiting =
        secondaryNotifyContinuation_ ? secondaryNotifyContinuation_ : secondaryDiscoveryContinuation_;
    secondaryNotifyContinuation_.reset();
    secondaryDiscoveryContinuation_.reset();
    if (waiting) waiting->resume(set);
}

void CoreBluetoothPeripheralSession::failSecondaryDiscovery(const QZBLEError& error) {
    auto waiting =
        secondaryNotifyContinuation_ ? secondaryNotifyContinuation_ : secondaryDiscoveryContinuation_;
    secondaryNotifyContinuation_.reset();
    secondaryDiscoveryContinuation_.reset();
    if (waiting) waiting->resumeThrowing(error);
}

std::optional<CoreBluetoothPeripheralSession::SetContinuation>
CoreBluetoothPeripheralSession::resetSecondaryDiscovery() {
    auto waiting =
        secondaryNotifyContinuation_ ? secondaryNotifyContinuation_ : secondaryDiscoveryContinuation_;
    secondaryNotifyContinuation_.reset();
    secondaryDiscoveryContinuation_.reset();
    secondaryServiceCBUUID_.reset();
    secondaryWriteCBUUID_.reset();
    secondaryNotifyCBUUID_.reset();
    secondaryCharacteristicSet_.reset();
    return waiting;
}

// ---- operations ----

void CoreBluetoothPeripheralSession::prepare() {
    assertOffQueue(*queue_);
    async::Continuation<> done;
    onQueue([done](CoreBluetoothPeripheralSession& self) {
        if (self.terminalError_) return done.resumeThrowing(*self.terminalError_);
        if (self.prepareContinuation_) return done.resumeThrowing(busy("prepare"));
        self.prepareContinuation_ = done;
        self.logConnection(QZBLELogLevel::info, "transport service.discovery.start", std::nullopt,
                           "serviceUUID=" + self.serviceConfiguration_.serviceUUID);
        if (!self.serviceCBUUID_) {
            const auto error = QZBLEError::serviceDiscoveryFailed();
            self.logConnection(QZBLELogLevel::error, "transport service.discovery.failure", error);
            return self.failPrepare(error);
        }
        self.peripheral_->discoverServices(std::vector{*self.serviceCBUUID_});
    });
    done.wait();
}

BLECharacteristicSet CoreBluetoothPeripheralSession::discoverAdditionalService(
    const std::string& serviceUUID, const std::string& writeCharUUID, const std::string& notifyCharUUID) {
    assertOffQueue(*queue_);
    const auto service = parseUUID(serviceUUID);
    const auto write = parseUUID(writeCharUUID);
    const auto notify = parseUUID(notifyCharUUID);
    if (!service) throw QZBLEError::serviceDiscoveryFailed();
    if (!write || !notify) throw QZBLEError::characteristicDiscoveryFailed();

    SetContinuation done;
    onQueue([done, service, write, notify](CoreBluetoothPeripheralSession& self) {
        if (self.terminalError_) return done.resumeThrowing(*self.terminalError_);
        if (self.secondaryDiscoveryContinuation_)
            return done.resumeThrowing(busy("additional service discovery"));
        self.secondaryServiceCBUUID_ = service;
        self.secondaryWriteCBUUID_ = write;
        self.secondaryNotifyCBUUID_ = notify;
        self.secondaryDiscoveryContinuation_ = done;
        self.peripheral_->discoverServices(std::vector{*service});
    });
    return done.wait();
}

std::shared_ptr<platform::Characteristic> CoreBluetoothPeripheralSession::characteristic(
    const std::string& serviceUUID, const std::string& uuid) {
    assertOffQueue(*queue_);
    const auto service = parseUUID(serviceUUID);
    const auto wanted = parseUUID(uuid);
    async::Continuation<std::shared_ptr<platform::Characteristic>> done;
    onQueue([done, service, wanted](CoreBluetoothPeripheralSession& self) {
        if (self.terminalError_) return done.resumeThrowing(*self.terminalError_);
        std::shared_ptr<platform::Characteristic> found;
        if (service && wanted) {
            if (const auto match = firstService(self.peripheral_->services(), *service)) {
                if (const auto characteristics = match->characteristics()) {
                    found = firstCharacteristic(*characteristics, *wanted);
                }
            }
        }
        if (!found) return done.resumeThrowing(QZBLEError::characteristicDiscoveryFailed());
        done.resume(found);
    });
    return done.wait();
}

void CoreBluetoothPeripheralSession::write(const Bytes& data,
                                           const std::shared_ptr<platform::Characteristic>& characteristic,
                                           platform::WriteType type) {
    assertOffQueue(*queue_);
    async::Continuation<> done;
    onQueue([done, data, characteristic, type](CoreBluetoothPeripheralSession& self) {
        if (self.terminalError_) return done.resumeThrowing(*self.terminalError_);
        if (type == platform::WriteType::withoutResponse) {
            self.peripheral_->writeValue(data, characteristic, type);
            return done.resume();
        }
        if (self.pendingCharacteristicWrite_) return done.resumeThrowing(QZBLEError::writeFailed());
        self.pendingCharacteristicWrite_ = done;
        self.peripheral_->writeValue(data, characteristic, type);
    });
    done.wait();
}

void CoreBluetoothPeripheralSession::writeRaw(const Bytes& data) {
    assertOffQueue(*queue_);
    async::Continuation<> done;
    onQueue([done, data](CoreBluetoothPeripheralSession& self) {
        if (self.terminalError_) return done.resumeThrowing(*self.terminalError_);
        if (!self.characteristicSet_) return done.resumeThrowing(QZBLEError::characteristicDiscoveryFailed());
        self.peripheral_->writeValue(data, self.characteristicSet_->write,
                                     platform::WriteType::withoutResponse);
        done.resume();
    });
    done.wait();
}

void CoreBluetoothPeripheralSession::setSecondaryNotifyHandler(NotifyHandler handler) {
    onQueue([handler = std::move(handler)](CoreBluetoothPeripheralSession& self) mutable {
        if (!self.terminalError_) self.secondaryNotifyHandler_ = std::move(handler);
    });
}

void CoreBluetoothPeripheralSession::setWriteWithoutResponseReadyHandler(ReadyHandler handler) {
    onQueue([handler = std::move(handler)](CoreBluetoothPeripheralSession& self) mutable {
        if (!self.terminalError_) self.writeWithoutResponseReadyHandler_ = std::move(handler);
    });
}

void CoreBluetoothPeripheralSession::setNotifyValue(
    bool enabled, const std::shared_ptr<platform::Characteristic>& characteristic) {
    onQueue([enabled, characteristic](CoreBluetoothPeripheralSession& self) {
        if (!self.terminalError_) self.peripheral_->setNotifyValue(enabled, characteristic);
    });
}

std::optional<Bytes> CoreBluetoothPeripheralSession::execute(const BLECommand& command) {
    if (!commandQueue_) throw QZBLEError::characteristicDiscoveryFailed();
    return commandQueue_->execute(command);
}

void CoreBluetoothPeripheralSession::prepareCallTranslationAudioChannel(
    const CallTranslationGATTProfile& profile) {
    discoverAdditionalService(profile.serviceUUID, profile.writeUUID, profile.notifyUUID);
}

void CoreBluetoothPeripheralSession::terminate(const QZBLEError& error) {
    async::assertOnQueue(*queue_);
    if (terminalError_) return;
    terminalError_ = error;

    auto waitingPrepare = take(prepareContinuation_);
    auto waitingSecondary = resetSecondaryDiscovery();
    auto waitingWrite = take(pendingCharacteristicWrite_);

    secondaryNotifyHandler_ = nullptr;
    writeWithoutResponseReadyHandler_ = nullptr;
    characteristicSet_.reset();
    secondaryCharacteristicSet_.reset();

    if (commandQueue_) commandQueue_->failAll(std::make_exception_ptr(error));
    if (peripheral_->delegate().get() == static_cast<platform::PeripheralDelegate*>(this))
        peripheral_->setDelegate({});

    if (waitingPrepare) waitingPrepare->resumeThrowing(error);
    if (waitingSecondary) waitingSecondary->resumeThrowing(error);
    if (waitingWrite) waitingWrite->resumeThrowing(error);
}

// ---- the command queue's operations ----

void CoreBluetoothPeripheralSession::sendCommandPackets(const BLECommand& command) {
    async::assertOnQueue(*queue_);
    if (!characteristicSet_) throw QZBLEError::characteristicDiscoveryFailed();
    const auto& target = characteristicSet_->write;
    if (!command.requiresPacketizing) {
        peripheral_->writeValue(command.data, target, platform::WriteType::withoutResponse);
        return;
    }
    // One burst in this turn of the queue; the command queue's one-at-a-time rule is the only pacing.
    for (const auto& packet : packetizer_.packetize(command.data)) {
        peripheral_->writeValue(packet, target, platform::WriteType::withoutResponse);
    }
}

void CoreBluetoothPeripheralSession::logForCommandQueue(QZBLELogLevel level, const std::string& message) {
    logger_->log(level, message);
}

// ---- discovery ----

void CoreBluetoothPeripheralSession::peripheralDidDiscoverServices(platform::Peripheral& peripheral,
                                                                   std::exception_ptr error) {
    if (!accepts(peripheral)) return;
    if (secondaryDiscoveryContinuation_) {
        // Once the additional request is enabling notifications, late discovery results are ignored.
        if (!secondaryNotifyContinuation_) handleSecondaryServices(error);
        return;
    }
    handleCommandServices(error);
}

void CoreBluetoothPeripheralSession::peripheralDidDiscoverCharacteristics(
    platform::Peripheral& peripheral, const std::shared_ptr<platform::Service>& service,
    std::exception_ptr error) {
    if (!accepts(peripheral)) return;
    if (secondaryDiscoveryContinuation_) {
        if (!secondaryNotifyContinuation_) handleSecondaryCharacteristics(service, error);
        return;
    }
    handleCommandCharacteristics(service, error);
}

void CoreBluetoothPeripheralSession::handleCommandServices(std::exception_ptr error) {
    constexpr const char* kFailure = "transport service.discovery.failure";
    if (error) {
        const auto failure = QZBLEError::serviceNotFound(platform::errorDescription(error));
        logConnection(QZBLELogLevel::error, kFailure, failure);
        return failPrepare(failure);
    }
    const auto service = serviceCBUUID_ ? firstService(peripheral_->services(), *serviceCBUUID_) : nullptr;
    if (!service) {
        const auto failure = QZBLEError::serviceDiscoveryFailed();
        logConnection(QZBLELogLevel::error, kFailure, failure);
        return failPrepare(failure);
    }
    logConnection(QZBLELogLevel::info, "transport service.discovery.success");
    logConnection(QZBLELogLevel::info, "transport characteristic.discovery.start");
    if (!writeCBUUID_ || !notifyCBUUID_) {
        const auto failure = QZBLEError::characteristicDiscoveryFailed();
        logConnection(QZBLELogLevel::error, "transport characteristic.discovery.failure", failure);
        return failPrepare(failure);
    }
    peripheral_->discoverCharacteristics(std::vector{*writeCBUUID_, *notifyCBUUID_}, service);
}

void CoreBluetoothPeripheralSession::handleCommandCharacteristics(
    const std::shared_ptr<platform::Service>& service, std::exception_ptr error) {
    constexpr const char* kFailure = "transport characteristic.discovery.failure";
    if (error) {
        const auto failure = QZBLEError::serviceNotFound(platform::errorDescription(error));
        logConnection(QZBLELogLevel::error, kFailure, failure);
        return failPrepare(failure);
    }
    const auto characteristics = service ? service->characteristics() : std::nullopt;
    std::shared_ptr<platform::Characteristic> write;
    std::shared_ptr<platform::Characteristic> notify;
    if (characteristics && writeCBUUID_ && notifyCBUUID_) {
        write = firstCharacteristic(*characteristics, *writeCBUUID_);
        notify = firstCharacteristic(*characteristics, *notifyCBUUID_);
    }
    if (!write || !notify) {
        const auto failure = QZBLEError::characteristicDiscoveryFailed();
        logConnection(QZBLELogLevel::error, kFailure, failure);
        return failPrepare(failure);
    }
    characteristicSet_.emplace(write, notify);
    logConnection(QZBLELogLevel::info, "transport characteristic.discovery.success");
    logConnection(QZBLELogLevel::info, "transport notify.enable.start");
    peripheral_->setNotifyValue(true, notify);
}

void CoreBluetoothPeripheralSession::handleSecondaryServices(std::exception_ptr error) {
    if (error) return failSecondaryDiscovery(QZBLEError::serviceNotFound(platform::errorDescription(error)));
    const auto service =
        secondaryServiceCBUUID_ ? firstService(peripheral_->services(), *secondaryServiceCBUUID_) : nullptr;
    if (!service || !secondaryWriteCBUUID_ || !secondaryNotifyCBUUID_) {
        return failSecondaryDiscovery(QZBLEError::serviceDiscoveryFailed());
    }
    peripheral_->discoverCharacteristics(std::nullopt, service);
}

void CoreBluetoothPeripheralSession::handleSecondaryCharacteristics(
    const std::shared_ptr<platform::Service>& service, std::exception_ptr error) {
    if (error) return failSecondaryDiscovery(QZBLEError::serviceNotFound(platform::errorDescription(error)));
    const auto characteristics = service ? service->characteristics() : std::nullopt;
    std::shared_ptr<platform::Characteristic> write;
    std::shared_ptr<platform::Characteristic> notify;
    if (characteristics && secondaryWriteCBUUID_ && secondaryNotifyCBUUID_) {
        write = firstCharacteristic(*characteristics, *secondaryWriteCBUUID_);
        notify = firstCharacteristic(*characteristics, *secondaryNotifyCBUUID_);
    }
    if (!write || !notify) return failSecondaryDiscovery(QZBLEError::characteristicDiscoveryFailed());
    secondaryCharacteristicSet_.emplace(write, notify);
    secondaryNotifyContinuation_ = secondaryDiscoveryContinuation_;
    peripheral_->setNotifyValue(true, notify);
}

// ---- notification state ----

void CoreBluetoothPeripheralSession::peripheralDidUpdateNotificationState(
    platform::Peripheral& peripheral, const std::shared_ptr<platform::Characteristic>& characteristic,
    std::exception_ptr error) {
    if (!accepts(peripheral) || !characteristic) return;
    if (error)
        return handleNotifyFailure(characteristic,
                                   QZBLEError::notifyFailed(platform::errorDescription(error)));
    if (!characteristic->isNotifying())
        return handleNotifyFailure(characteristic, QZBLEError::notifySetupFailed());

    if (secondaryNotifyContinuation_ && sameUUID(secondaryCharacteristicSet_, *characteristic)) {
        logger_->log(QZBLELogLevel::info, "secondary notify enabled");
        completeSecondary(*secondaryCharacteristicSet_);
        return;
    }
    if (sameUUID(characteristicSet_, *characteristic)) {
        auto waiting = take(prepareContinuation_);
        logConnection(QZBLELogLevel::info, "transport notify.enable.success");
        if (waiting) waiting->resume();
    }
}

void CoreBluetoothPeripheralSession::handleNotifyFailure(
    const std::shared_ptr<platform::Characteristic>& characteristic, const QZBLEError& error) {
    logConnection(QZBLELogLevel::error, "transport notify.enable.failure", error);

    // Only the request whose notifications this characteristic carries fails: switching another
    // channel's notifications off must not take down a request that is still on its way.
    std::optional<SetContinuation> secondary;
    const bool secondaryInDiscovery = secondaryDiscoveryContinuation_ && !secondaryNotifyContinuation_;
    if (sameUUID(secondaryCharacteristicSet_, *characteristic) && !secondaryInDiscovery) {
        secondary = resetSecondaryDiscovery();
    }
    std::optional<async::Continuation<>> waitingPrepare;
    if (sameUUID(characteristicSet_, *characteristic)) waitingPrepare = take(prepareContinuation_);

    if (secondary) secondary->resumeThrowing(error);
    if (waitingPrepare) waitingPrepare->resumeThrowing(error);
}

// ---- inbound values, writes, readiness ----

void CoreBluetoothPeripheralSession::peripheralDidUpdateValue(
    platform::Peripheral& peripheral, const std::shared_ptr<platform::Characteristic>& characteristic,
    std::exception_ptr error) {
    if (!accepts(peripheral)) return;
    if (error) {
        if (commandQueue_) commandQueue_->failActiveRequest(error);
        return;
    }
    if (!characteristic) return;
    const auto value = characteristic->value();
    if (!value) return;

    if (sameUUID(secondaryCharacteristicSet_, *characteristic) && secondaryNotifyHandler_) {
        const auto handler = secondaryNotifyHandler_;
        handler(*value);
        return;
    }

    if (logger_->isLoggable(QZBLELogLevel::debug))
        logger_->log(QZBLELogLevel::debug, kTrafficTag, rxTrafficLine(*value));
    for (const auto& continuation : rawDataContinuations_) continuation.yield(*value);
    if (commandQueue_) commandQueue_->handleNotification(*value);
}

void CoreBluetoothPeripheralSession::peripheralDidWriteValue(platform::Peripheral& peripheral,
                                                             const std::shared_ptr<platform::Characteristic>&,
                                                             std::exception_ptr error) {
    if (!accepts(peripheral)) return;
    auto waiting = take(pendingCharacteristicWrite_);
    if (!waiting) return;
    if (error) {
        waiting->resumeThrowing(error);
    } else {
        waiting->resume();
    }
}

void CoreBluetoothPeripheralSession::peripheralIsReadyToSendWriteWithoutResponse(
    platform::Peripheral& peripheral) {
    if (!accepts(peripheral) || !writeWithoutResponseReadyHandler_) return;
    const auto handler = writeWithoutResponseReadyHandler_;
    handler();
}

}  // namespace qzble
