/*
 * Runs one peripheral's GATT session, with all state confined to a serial queue. Blocking calls
 * queue a step that registers a waiter and starts a platform request, then wait on a continuation
 * that may have a deadline and is cancellable. Platform delegate callbacks on the queue move
 * discovery on from services to characteristics to enabled notifications, then resume that waiter.
 * Writes without response pass through a FIFO pumped only while the peripheral can take them.
 * Inbound values follow the packetizer's reassembly before they reach the logger, the raw-data
 * continuations and the command queue. Tickets keep a late timeout or cancellation from touching a
 * newer request, and terminate fails every waiter exactly once.
 */
#include "qzble/link/CoreBluetoothPeripheralSession.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BLECommandQueueCoordinator.hpp"
#include "qzble/link/BlockingCallOnQueue.hpp"
#include "qzble/link/HostCallout.hpp"
#include "qzble/link/PeripheralRxLog.hpp"
#include "qzble/link/TrafficLogFormatter.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"
#include "qzble/platform/bluetooth/Service.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble {

namespace {

// Tag of the debug traffic lines written for each inbound value.
constexpr const char* kTrafficTag = "Ble_Order";

// Gives nothing for text the platform cannot parse; the constructor keeps that, so a bad
// configured UUID first shows as a discovery failure in prepare.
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
    // The first match wins; null entries are skipped.
    for (const auto& candidate : characteristics) {
        if (candidate && candidate->uuid() == uuid) return candidate;
    }
    return nullptr;
}

std::shared_ptr<platform::Service> firstService(
    const std::optional<std::vector<std::shared_ptr<platform::Service>>>& services,
    const platform::BluetoothUUID& uuid) {
    // Services not yet discovered count as no match.
    if (!services) return nullptr;
    for (const auto& candidate : *services) {
        if (candidate && candidate->uuid() == uuid) return candidate;
    }
    return nullptr;
}

bool sameUUID(const std::optional<BLECharacteristicSet>& set,
              const platform::Characteristic& characteristic) {
    // Compares only the notify characteristic, and only by UUID; an absent set or null notify
    // never matches.
    return set && set->notify && set->notify->uuid() == characteristic.uuid();
}

// A blocking operation called from the queue (a handler, the logger) would wait for a step that
// can never run: it fails at once instead.
void refuseOnQueue(const async::SerialQueue& queue, const char* operation) {
    if (queue.isCurrent()) throw blockingCallOnQueue(operation);
}

QZBLEError operationCancelled() {
    return QZBLEError::cancelledMessage("BLE operation cancelled");
}

// A request that arrives while the one of its kind is still outstanding is turned away, so that
// the first one keeps its discovery and still completes exactly once.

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
    // The command queue is held strongly by the session once attached, so its closures capture the
    // session weakly to avoid a cycle.
    std::weak_ptr<CoreBluetoothPeripheralSession> weak = session;
    auto commandQueue = std::make_shared<BLECommandQueueCoordinator>(
        session->queue_, responseQuarantineNanoseconds,
        [weak](const BLECommand& command, const BLECommandQueueCoordinator::WriteCompletion& done) {
            auto self = weak.lock();
            // Once the session is gone, a command's write fails with
            // characteristicDiscoveryFailed.
            if (!self) throw QZBLEError::characteristicDiscoveryFailed();
            self->sendCommandPackets(command, done);
        },
        [weak](QZBLELogLevel level, const std::string& message) {
            if (auto self = weak.lock()) self->logForCommandQueue(level, message);
        },
        [](const UUID&) {},
        [logger = session->logger_](QZBLELogLevel level) { return isLoggableSafely(*logger, level); });
    // execute throws until a command queue has been attached here.
    session->attachCommandQueue(commandQueue);
    return commandQueue;
}

// ---- plumbing ----

void CoreBluetoothPeripheralSession::onQueue(std::function<void(CoreBluetoothPeripheralSession&)> step) {
    // A step queued after the session is destroyed is skipped.
    queue_->async([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

bool CoreBluetoothPeripheralSession::accepts(const platform::Peripheral& peripheral) const {
    // Callbacks from another peripheral object, compared by address, and every callback after
    // terminate are ignored.
    async::assertOnQueue(*queue_);
    return !terminalError_ && &peripheral == peripheral_.get();
}

void CoreBluetoothPeripheralSession::logConnection(QZBLELogLevel level, const std::string& stage,
                                                   const std::optional<QZBLEError>& error,
                                                   const std::optional<std::string>& detail) {
    std::optional<std::string> code;
    // Only the error's code goes into the log fields.
    if (error) code = std::string(toString(error->code()));
    logSafely(*logger_, level, connectionLogContext_.logFields(stage, std::nullopt, code, detail, true));
}

void CoreBluetoothPeripheralSession::failPrepare(const QZBLEError& error) {
    // Does nothing when no prepare is waiting.
    if (auto waiting = take(prepareCompletion_)) (*waiting)(std::make_exception_ptr(error));
}

void CoreBluetoothPeripheralSession::completeSecondary(const BLECharacteristicSet& set) {
    // Once notifications are being enabled both fields hold the same continuation, so it is taken
    // once, both are cleared and it resumes once.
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

template <class T>
T CoreBluetoothPeripheralSession::awaitStep(const async::Continuation<T>& done, Withdraw withdraw,
                                            std::optional<std::chrono::nanoseconds> timeout,
                                            const std::optional<QZBLEError>& timeoutError) {
    // The step was queued before the deadline is armed, so the deadline's job runs after it.
    async::ScheduledJob deadline;
    // The deadline job runs withdraw on the queue with timeoutError, which must be present
    // whenever timeout is, since it is dereferenced.
    if (timeout) {
        deadline = queue_->asyncAfter(*timeout, [weak = weak_from_this(), withdraw, error = *timeoutError] {
            if (auto self = weak.lock()) withdraw(*self, error);
        });
    }
    struct CancelDeadline {
        async::ScheduledJob& job;
        // However the wait ends, including by exception, the deadline is cancelled so it cannot
        // fire for a request that has already finished.
        ~CancelDeadline() { job.cancel(); }
    } cancelDeadline{deadline};
    // Cancellation may arrive off the queue, so it hops to the queue and withdraws with
    // operationCancelled; the wait then ends with that error.
    return async::withCancellationHandler(
        [&]() -> T { return done.wait(); },
        [weak = weak_from_this(), withdraw] {
            if (auto self = weak.lock()) {
                self->onQueue([withdraw](CoreBluetoothPeripheralSession& session) {
                    withdraw(session, operationCancelled());
                });
            }
        });
}

void CoreBluetoothPeripheralSession::prepare() {
    refuseOnQueue(*queue_, "prepare");
    async::Continuation<> done;
    // Each request draws a distinct ticket from the shared counter.
    const auto ticket = nextTicket_.fetch_add(1);
    onQueue([done, ticket](CoreBluetoothPeripheralSession& self) {
        self.startPrepare(
            [done](std::exception_ptr error) {
                error ? done.resumeThrowing(std::move(error)) : done.resume();
            },
            ticket);
    });
    // Only this prepare is failed; if a newer one owns prepareCompletion_ the ticket differs and
    // nothing happens. No deadline is given, so this waits for discovery, cancellation or
    // terminate.
    awaitStep(done, [ticket](CoreBluetoothPeripheralSession& self, const QZBLEError& error) {
        if (self.prepareTicket_ != ticket) return;
        if (auto waiting = take(self.prepareCompletion_)) (*waiting)(std::make_exception_ptr(error));
    });
}

void CoreBluetoothPeripheralSession::prepare(PrepareCompletion completion) {
    // The callback form must run on the queue and completes through the same path as the blocking
    // form.
    async::assertOnQueue(*queue_);
    startPrepare(std::move(completion), nextTicket_.fetch_add(1));
}

void CoreBluetoothPeripheralSession::startPrepare(PrepareCompletion completion, std::uint64_t ticket) {
    // After terminate every prepare fails at once with the stored error.
    if (terminalError_) return completion(std::make_exception_ptr(*terminalError_));
    // A second prepare is turned away while one is outstanding.
    if (prepareCompletion_) return completion(std::make_exception_ptr(busy("prepare")));
    prepareCompletion_ = std::move(completion);
    prepareTicket_ = ticket;
    logConnection(QZBLELogLevel::info, "transport service.discovery.start", std::nullopt,
                  "serviceUUID=" + serviceConfiguration_.serviceUUID);
    // A configured service UUID that did not parse fails before any platform request.
    if (!serviceCBUUID_) {
        const auto error = QZBLEError::serviceDiscoveryFailed();
        logConnection(QZBLELogLevel::error, "transport service.discovery.failure", error);
        return failPrepare(error);
    }
    // The answer arrives in peripheralDidDiscoverServices.
    peripheral_->discoverServices(std::vector{*serviceCBUUID_});
}

BLECharacteristicSet CoreBluetoothPeripheralSession::discoverAdditionalService(
    const std::string& serviceUUID, const std::string& writeCharUUID, const std::string& notifyCharUUID,
    std::optional<std::chrono::nanoseconds> timeout) {
    refuseOnQueue(*queue_, "discoverAdditionalService");
    // UUIDs are parsed on the caller's thread, so bad text throws before anything is queued.
    const auto service = parseUUID(serviceUUID);
    const auto write = parseUUID(writeCharUUID);
    const auto notify = parseUUID(notifyCharUUID);
    if (!service) throw QZBLEError::serviceDiscoveryFailed();
    if (!write || !notify) throw QZBLEError::characteristicDiscoveryFailed();

    SetContinuation done;
    const auto ticket = nextTicket_.fetch_add(1);
    onQueue([done, service, write, notify, ticket](CoreBluetoothPeripheralSession& self) {
        if (self.terminalError_) return done.resumeThrowing(*self.terminalError_);
        // Only one additional discovery at a time.
        if (self.secondaryDiscoveryContinuation_)
            return done.resumeThrowing(busy("additional service discovery"));
        self.secondaryServiceCBUUID_ = service;
        self.secondaryWriteCBUUID_ = write;
        self.secondaryNotifyCBUUID_ = notify;
        self.secondaryDiscoveryContinuation_ = done;
        self.secondaryTicket_ = ticket;
        // While secondaryDiscoveryContinuation_ is set, every discovery callback is routed to the
        // secondary handlers.
        self.peripheral_->discoverServices(std::vector{*service});
    });
    return awaitStep(
        done,
        [ticket](CoreBluetoothPeripheralSession& self, const QZBLEError& error) {
            // Skips when a newer request owns the slot or this one has already completed.
            if (self.secondaryTicket_ != ticket || !self.secondaryDiscoveryContinuation_) return;
            if (auto waiting = self.resetSecondaryDiscovery()) waiting->resumeThrowing(error);
        },
        timeout, QZBLEError::notifyFailedMessage("additional service setup timed out"));
}

std::shared_ptr<platform::Characteristic> CoreBluetoothPeripheralSession::characteristic(
    const std::string& serviceUUID, const std::string& uuid) {
    refuseOnQueue(*queue_, "characteristic");
    const auto service = parseUUID(serviceUUID);
    const auto wanted = parseUUID(uuid);
    async::Continuation<std::shared_ptr<platform::Characteristic>> done;
    // Looks only at services and characteristics already discovered; it starts no discovery.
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
    // The queued step resumes the continuation itself, so no deadline or cancellation handler is
    // needed.
    return done.wait();  // answered in the step itself
}

void CoreBluetoothPeripheralSession::withdrawPacedWrite(std::uint64_t ticket, const QZBLEError& error) {
    // Only a write none of whose bytes went out yet; a started one finishes (a half-sent frame is
    // worse than a late one).
    const auto it = std::find_if(pacedWrites_.begin(), pacedWrites_.end(), [&](const PacedWrite& write) {
        // Only a write none of whose packets has gone out (next is 0) can be withdrawn.
        return write.ticket == ticket && write.next == 0;
    });
    if (it == pacedWrites_.end()) return;
    auto done = std::move(it->done);
    pacedWrites_.erase(it);
    // The completion runs after the entry is erased, so it sees the FIFO without it.
    if (done) done(std::make_exception_ptr(error));
}

void CoreBluetoothPeripheralSession::write(const Bytes& data,
                                           const std::shared_ptr<platform::Characteristic>& characteristic,
                                           platform::WriteType type,
                                           std::optional<std::chrono::nanoseconds> timeout) {
    refuseOnQueue(*queue_, "write");
    async::Continuation<> done;
    const auto ticket = nextTicket_.fetch_add(1);
    onQueue([done, data, characteristic, type, ticket](CoreBluetoothPeripheralSession& self) {
        if (self.terminalError_) return done.resumeThrowing(*self.terminalError_);
        // Writes without response join the paced FIFO as one unpacketized write of the whole data.
        if (type == platform::WriteType::withoutResponse) {
            PacedWrite paced;
            paced.data = data;
            paced.target = characteristic;
            paced.count = 1;
            paced.ticket = ticket;
            paced.done = [done](std::exception_ptr error) {
                error ? done.resumeThrowing(error) : done.resume();
            };
            return self.enqueueWrite(std::move(paced));
        }
        // A second write with response fails with writeFailed instead of replacing the one
        // awaiting its callback.
        if (self.pendingCharacteristicWrite_) return done.resumeThrowing(QZBLEError::writeFailed());
        self.pendingCharacteristicWrite_ = done;
        self.writeTicket_ = ticket;
        // Completed in peripheralDidWriteValue.
        self.peripheral_->writeValue(data, characteristic, type);
    });
    awaitStep(
        done,
        [ticket, type](CoreBluetoothPeripheralSession& self, const QZBLEError& error) {
            // A paced write is withdrawn only if unstarted; a started one still finishes and
            // resumes done then.
            if (type == platform::WriteType::withoutResponse) return self.withdrawPacedWrite(ticket, error);
            // A newer write with response owns the slot; this late timeout or cancellation leaves
            // it alone.
            if (self.writeTicket_ != ticket) return;
            if (auto waiting = take(self.pendingCharacteristicWrite_)) waiting->resumeThrowing(error);
        },
        timeout, QZBLEError::writeFailedMessage("write timed out"));
}

void CoreBluetoothPeripheralSession::writeRaw(const Bytes& data) {
    refuseOnQueue(*queue_, "writeRaw");
    async::Continuation<> done;
    const auto ticket = nextTicket_.fetch_add(1);
    onQueue([done, data, ticket](CoreBluetoothPeripheralSession& self) {
        if (self.terminalError_) return done.resumeThrowing(*self.terminalError_);
        // Needs a completed prepare; the data goes to the command write characteristic
        // unpacketized.
        if (!self.characteristicSet_) return done.resumeThrowing(QZBLEError::characteristicDiscoveryFailed());
        PacedWrite paced;
        paced.data = data;
        paced.target = self.characteristicSet_->write;
        paced.count = 1;
        paced.ticket = ticket;
        paced.done = [done](std::exception_ptr error) { error ? done.resumeThrowing(error) : done.resume(); };
        self.enqueueWrite(std::move(paced));
    });
    awaitStep(done, [ticket](CoreBluetoothPeripheralSession& self, const QZBLEError& error) {
        self.withdrawPacedWrite(ticket, error);
    });
}

void CoreBluetoothPeripheralSession::setSecondaryNotifyHandler(NotifyHandler handler) {
    onQueue([handler = std::move(handler)](CoreBluetoothPeripheralSession& self) mutable {
        // Ignored after terminate, which has already cleared the handlers, so none is installed on
        // a dead session.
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
        // After terminate no notify change reaches the peripheral.
        if (!self.terminalError_) self.peripheral_->setNotifyValue(enabled, characteristic);
    });
}

std::optional<Bytes> CoreBluetoothPeripheralSession::execute(const BLECommand& command) {
    refuseOnQueue(*queue_, "execute");
    // Throws until makeCommandQueue has attached a command queue.
    if (!commandQueue_) throw QZBLEError::characteristicDiscoveryFailed();
    return commandQueue_->execute(command);
}

void CoreBluetoothPeripheralSession::prepareCallTranslationAudioChannel(
    const CallTranslationGATTProfile& profile) {
    // The found characteristics are not returned; this only waits until the channel's
    // notifications are on.
    discoverAdditionalService(profile.serviceUUID, profile.writeUUID, profile.notifyUUID);
}

void CoreBluetoothPeripheralSession::terminate(const QZBLEError& error) {
    async::assertOnQueue(*queue_);
    // Only the first terminal error counts; later calls do nothing.
    if (terminalError_) return;
    terminalError_ = error;

    // Every waiter is taken and all state cleared before any is resumed, so code run by a resume
    // sees a terminated session with nothing pending.
    auto waitingPrepare = take(prepareCompletion_);
    auto waitingSecondary = resetSecondaryDiscovery();
    auto waitingWrite = take(pendingCharacteristicWrite_);
    auto unwritten = std::exchange(pacedWrites_, {});

    secondaryNotifyHandler_ = nullptr;
    writeWithoutResponseReadyHandler_ = nullptr;
    characteristicSet_.reset();
    secondaryCharacteristicSet_.reset();

    // Commands still queued or running fail with the same error.
    if (commandQueue_) commandQueue_->failAll(std::make_exception_ptr(error));
    // The delegate is cleared only while it is still this session, leaving one set by another
    // owner in place.
    if (peripheral_->delegate().get() == static_cast<platform::PeripheralDelegate*>(this))
        peripheral_->setDelegate({});

    if (waitingPrepare) (*waitingPrepare)(std::make_exception_ptr(error));
    if (waitingSecondary) waitingSecondary->resumeThrowing(error);
    if (waitingWrite) waitingWrite->resumeThrowing(error);
    const auto failure = std::make_exception_ptr(error);
    // Every write still in the FIFO fails, including one whose packets have partly gone out.
    for (auto& write : unwritten) {
        if (write.done) write.done(failure);
    }
}

// ---- the command queue's operations ----

void CoreBluetoothPeripheralSession::sendCommandPackets(const BLECommand& command,
                                                        std::function<void(std::exception_ptr)> done) {
    async::assertOnQueue(*queue_);
    // Throws while no characteristics have been found, e.g. before prepare completes.
    if (!characteristicSet_) throw QZBLEError::characteristicDiscoveryFailed();
    PacedWrite write;
    write.data = command.data;
    write.packetized = command.requiresPacketizing;
    write.target = characteristicSet_->write;
    // With first 20 and continuation 19, a 50-byte command makes 3 packets; an unpacketized one is
    // written whole once.
    write.count = command.requiresPacketizing ? packetizer_.packetCount(command.data.size()) : 1;
    write.done = std::move(done);
    enqueueWrite(std::move(write));
}

void CoreBluetoothPeripheralSession::enqueueWrite(PacedWrite write) {
    pacedWrites_.push_back(std::move(write));
    pumpWrites();
}

void CoreBluetoothPeripheralSession::pumpWrites() {
    // A completion below may start the next command, which lands here again: the running loop
    // picks its packets up in order.
    if (pumpingWrites_) return;
    // Set while the loop runs, so the nested call returns at once and the outer loop keeps the
    // order.
    pumpingWrites_ = true;
    // Stops when terminate has set an error; terminate has also emptied the FIFO by then.
    while (!pacedWrites_.empty() && !terminalError_) {
        auto& write = pacedWrites_.front();
        while (write.next < write.count) {
            // The position stays in write.next; peripheralIsReadyToSendWriteWithoutResponse calls
            // pumpWrites again and sending resumes there.
            if (!peripheral_->canSendWriteWithoutResponse()) {
                pumpingWrites_ = false;
                return;  // the readiness callback resumes here
            }
            if (write.packetized) {
                // The result is not needed: packetScratch_ then holds exactly the packet, and its
                // storage is reused from packet to packet.
                packetizer_.packet(write.data, write.next, packetScratch_);
                peripheral_->writeValue(packetScratch_, write.target, platform::WriteType::withoutResponse);
            } else {
                peripheral_->writeValue(write.data, write.target, platform::WriteType::withoutResponse);
            }
            ++write.next;
        }
        // done is moved out and the entry popped before done runs, so a completion that queues a
        // new write finds a consistent FIFO.
        auto done = std::move(write.done);
        pacedWrites_.pop_front();
        if (done) done(nullptr);
    }
    pumpingWrites_ = false;
}

void CoreBluetoothPeripheralSession::logForCommandQueue(QZBLELogLevel level, const std::string& message) {
    logSafely(*logger_, level, message);
}

// ---- discovery ----

void CoreBluetoothPeripheralSession::peripheralDidDiscoverServices(platform::Peripheral& peripheral,
                                                                   std::exception_ptr error) {
    if (!accepts(peripheral)) return;
    // While an additional discovery is pending, service results go to it alone.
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
        // A late answer about another service (the command service, after a withdrawn request)
        // is not this request's.
        if (service && secondaryServiceCBUUID_ && service->uuid() != *secondaryServiceCBUUID_) return;
        if (!secondaryNotifyContinuation_) handleSecondaryCharacteristics(service, error);
        return;
    }
    handleCommandCharacteristics(service, error);
}

void CoreBluetoothPeripheralSession::handleCommandServices(std::exception_ptr error) {
    constexpr const char* kFailure = "transport service.discovery.failure";
    if (error) {
        // A platform error becomes serviceNotFound carrying the platform's description.
        const auto failure = QZBLEError::serviceNotFound(platform::errorDescription(error));
        logConnection(QZBLELogLevel::error, kFailure, failure);
        return failPrepare(failure);
    }
    // Looks the service up among the peripheral's cached services rather than trusting the
    // callback alone.
    const auto service = serviceCBUUID_ ? firstService(peripheral_->services(), *serviceCBUUID_) : nullptr;
    if (!service) {
        const auto failure = QZBLEError::serviceDiscoveryFailed();
        logConnection(QZBLELogLevel::error, kFailure, failure);
        return failPrepare(failure);
    }
    logConnection(QZBLELogLevel::info, "transport service.discovery.success");
    logConnection(QZBLELogLevel::info, "transport characteristic.discovery.start");
    // Configured characteristic UUIDs that did not parse fail prepare here.
    if (!writeCBUUID_ || !notifyCBUUID_) {
        const auto failure = QZBLEError::characteristicDiscoveryFailed();
        logConnection(QZBLELogLevel::error, "transport characteristic.discovery.failure", failure);
        return failPrepare(failure);
    }
    // Only the two configured characteristics are requested.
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
    // The set is stored before notifications are on; prepare completes only when the notification
    // state reports enabled.
    characteristicSet_.emplace(write, notify);
    logConnection(QZBLELogLevel::info, "transport characteristic.discovery.success");
    logConnection(QZBLELogLevel::info, "transport notify.enable.start");
    peripheral_->setNotifyValue(true, notify);
}

void CoreBluetoothPeripheralSession::handleSecondaryServices(std::exception_ptr error) {
    // Each failure here resets the secondary state and fails its waiter.
    if (error) return failSecondaryDiscovery(QZBLEError::serviceNotFound(platform::errorDescription(error)));
    const auto service =
        secondaryServiceCBUUID_ ? firstService(peripheral_->services(), *secondaryServiceCBUUID_) : nullptr;
    if (!service || !secondaryWriteCBUUID_ || !secondaryNotifyCBUUID_) {
        return failSecondaryDiscovery(QZBLEError::serviceDiscoveryFailed());
    }
    // All characteristics of the secondary service are requested, and the two wanted ones are
    // picked from them afterwards.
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
    // Copying the continuation into secondaryNotifyContinuation_ marks the notify phase; discovery
    // callbacks are ignored from now on.
    secondaryNotifyContinuation_ = secondaryDiscoveryContinuation_;
    peripheral_->setNotifyValue(true, notify);
}

// ---- notification state ----

void CoreBluetoothPeripheralSession::peripheralDidUpdateNotificationState(
    platform::Peripheral& peripheral, const std::shared_ptr<platform::Characteristic>& characteristic,
    std::exception_ptr error) {
    // Null characteristics and other peripherals are ignored.
    if (!accepts(peripheral) || !characteristic) return;
    if (error)
        return handleNotifyFailure(characteristic,
                                   QZBLEError::notifyFailed(platform::errorDescription(error)));
    // A state update that reports notifications off counts as a failure.
    if (!characteristic->isNotifying())
        return handleNotifyFailure(characteristic, QZBLEError::notifySetupFailed());

    // Checked before the command set, so while a secondary request is enabling notifications, a
    // shared notify UUID completes it first.
    if (secondaryNotifyContinuation_ && sameUUID(secondaryCharacteristicSet_, *characteristic)) {
        logSafely(*logger_, QZBLELogLevel::info, "secondary notify enabled");
        completeSecondary(*secondaryCharacteristicSet_);
        return;
    }
    if (sameUUID(characteristicSet_, *characteristic)) {
        // Notifications switched on again later with no prepare waiting are only logged.
        auto waiting = take(prepareCompletion_);
        logConnection(QZBLELogLevel::info, "transport notify.enable.success");
        if (waiting) (*waiting)(nullptr);
    }
}

void CoreBluetoothPeripheralSession::handleNotifyFailure(
    const std::shared_ptr<platform::Characteristic>& characteristic, const QZBLEError& error) {
    logConnection(QZBLELogLevel::error, "transport notify.enable.failure", error);

    // Only the request whose notifications this characteristic carries fails: switching another
    // channel's notifications off must not take down a request that is still on its way.
    std::optional<SetContinuation> secondary;
    // A set left from an earlier request must not fail a request still in discovery, whose own set
    // is not yet built.
    const bool secondaryInDiscovery = secondaryDiscoveryContinuation_ && !secondaryNotifyContinuation_;
    if (sameUUID(secondaryCharacteristicSet_, *characteristic) && !secondaryInDiscovery) {
        secondary = resetSecondaryDiscovery();
    }
    std::optional<PrepareCompletion> waitingPrepare;
    // prepare fails only when this is the command notify characteristic.
    if (sameUUID(characteristicSet_, *characteristic)) waitingPrepare = take(prepareCompletion_);

    // Both waiters are taken before either resumes, so a resume cannot see the other still
    // pending.
    if (secondary) secondary->resumeThrowing(error);
    if (waitingPrepare) (*waitingPrepare)(std::make_exception_ptr(error));
}

// ---- inbound values, writes, readiness ----

void CoreBluetoothPeripheralSession::peripheralDidUpdateValue(
    platform::Peripheral& peripheral, const std::shared_ptr<platform::Characteristic>& characteristic,
    std::exception_ptr error) {
    if (!accepts(peripheral)) return;
    if (error) {
        // A read error fails only the command queue's active request.
        if (commandQueue_) commandQueue_->failActiveRequest(error);
        return;
    }
    if (!characteristic) return;
    const auto value = characteristic->value();
    if (!value) return;

    // Values of the secondary notify characteristic go only to its handler, never to reassembly or
    // the command queue.
    if (sameUUID(secondaryCharacteristicSet_, *characteristic) && secondaryNotifyHandler_) {
        const auto handler = secondaryNotifyHandler_;
        callHostSafely(*logger_, "secondary notify handler", handler, *value);
        return;
    }

    // The session follows the frames the way the raw-data pump will join them, so that the
    // traffic line and the command queue see a continuation packet for what it is.
    const bool breaking = BLEPacketizer::breaksPendingFrame(*value, inboundFrame_);
    const bool continuing = inboundFrame_.pending.has_value() && !breaking;
    if (breaking) {
        logSafely(*logger_, QZBLELogLevel::warning,
                  "RX frame abandoned: expected continuation 0x" + hexByte(inboundFrame_.nextSequence) +
                      ", got 0x" + hexByte((*value)[0]) + " after " + std::to_string(inboundFrame_.received) +
                      " of " + std::to_string(inboundFrame_.pending->size()) + " bytes");
    }
    auto whole = BLEPacketizer::reassembleNext(*value, inboundFrame_);
    // True only when this value opened a frame that still awaits continuations.
    const bool opening = !continuing && inboundFrame_.pending.has_value();
    if (opening) {
        // Too short to tell which command it carries: treated as a credential frame.
        inboundFrameIsCredential_ = value->size() < 5 || isCredentialFrame(*value);
    }

    // The traffic line is built only when debug output is enabled.
    if (isLoggableSafely(*logger_, QZBLELogLevel::debug)) {
        logSafely(*logger_, QZBLELogLevel::debug, kTrafficTag,
                  continuing ? rxContinuationTrafficLine(*value, inboundFrameIsCredential_)
                             : rxTrafficLine(*value));
    }
    // Raw-data continuations get every packet as received, not joined frames.
    for (const auto& continuation : rawDataContinuations_) continuation.yield(*value);
    if (!commandQueue_) return;
    // A standalone value, including one that broke a pending frame, goes straight to the command
    // queue; the opener of a longer frame and its middle continuations are held until the frame is
    // whole.
    if (!continuing) {
        // A value that stands alone is offered as received; the opener of a longer frame waits
        // for the frame to be whole.
        if (!opening) commandQueue_->handleNotification(*value);
    } else if (whole) {
        commandQueue_->handleNotification(*whole);
    }
}

void CoreBluetoothPeripheralSession::peripheralDidWriteValue(platform::Peripheral& peripheral,
                                                             const std::shared_ptr<platform::Characteristic>&,
                                                             std::exception_ptr error) {
    if (!accepts(peripheral)) return;
    // Write callbacks with no waiting write, such as a late one after a timeout, are dropped.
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
    if (!accepts(peripheral)) return;
    // Queued packets go out before the host's ready handler can add its own writes.
    pumpWrites();
    // Nothing is called on a terminated session or when no handler is set.
    if (terminalError_ || !writeWithoutResponseReadyHandler_) return;
    const auto handler = writeWithoutResponseReadyHandler_;
    callHostSafely(*logger_, "write-ready handler", handler);
}

}  // namespace qzble
