#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/link/BLECharacteristicSet.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "qzble/link/CallTranslationAudioChannelPreparing.hpp"
#include "qzble/model/BLEServiceConfiguration.hpp"
#include "qzble/model/QZBLEConnectionLogContext.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/platform/bluetooth/BluetoothUUID.hpp"
#include "qzble/platform/bluetooth/Peripheral.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

namespace async {
class SerialQueue;
}
class BLECommandQueueCoordinator;

/// The GATT object of one connected peripheral: it discovers the command channel and enables its
/// notifications, writes the packets of each command for its command queue, opens one additional
/// service on request, routes every inbound value (traffic log, raw-data streams, command queue,
/// additional-channel handler) and ends once through `terminate`.
///
/// Every field behind the constructor's arguments lives on `queue`, the transport's queue, on which
/// the platform also delivers every peripheral callback. Blocking operations submit their step to
/// the queue and wait on their own task, never on the queue; they end when that task is
/// cancelled. Called on the queue itself (from a handler or the logger, which run there) they
/// fail at once with `QZBLEError::protocolInvalidMessage`. A handler that throws is logged and
/// ignored. Queue jobs hold the session weakly.
///
/// Calling order: construction, `attachCommandQueue` (or `makeCommandQueue`), delegate set,
/// `prepare()`; commands, raw writes and the additional-service operations only once `prepare()`
/// returned; `terminate` when the link ends. A session is terminated before its owner lets it go:
/// releasing it fails nothing.
class CoreBluetoothPeripheralSession final
    : public platform::PeripheralDelegate,
      public BLECommandExecutor,
      public CallTranslationAudioChannelPreparing,
      public std::enable_shared_from_this<CoreBluetoothPeripheralSession> {
  public:
    using RawDataContinuation = async::AsyncStream<Bytes>::Continuation;
    using NotifyHandler = std::function<void(const Bytes&)>;
    using ReadyHandler = std::function<void()>;

    CoreBluetoothPeripheralSession(std::shared_ptr<platform::Peripheral> peripheral,
                                   BLEServiceConfiguration serviceConfiguration, BLEPacketizer packetizer,
                                   std::shared_ptr<QZBLELogger> logger,
                                   std::vector<RawDataContinuation> rawDataContinuations,
                                   QZBLEConnectionLogContext connectionLogContext,
                                   std::shared_ptr<async::SerialQueue> queue);
    ~CoreBluetoothPeripheralSession() override;
    CoreBluetoothPeripheralSession(const CoreBluetoothPeripheralSession&) = delete;
    CoreBluetoothPeripheralSession& operator=(const CoreBluetoothPeripheralSession&) = delete;

    /// Attaches the session's command queue. Call once, right after construction and before the
    /// session becomes the peripheral's delegate or is handed out.
    void attachCommandQueue(std::shared_ptr<BLECommandQueueCoordinator> commandQueue);
    /// Builds the command queue on the session's queue with `sendCommandPackets` and
    /// `logForCommandQueue` (both holding the session weakly, so the queue never extends its
    /// life) and a terminal observer that does nothing, and attaches it.
    static std::shared_ptr<BLECommandQueueCoordinator> makeCommandQueue(
        const std::shared_ptr<CoreBluetoothPeripheralSession>& session,
        std::uint64_t responseQuarantineNanoseconds);

    // ---- operations (blocking the calling task until the queue step completes them) ----

    /// Discovers the command service and its write and notify characteristics and enables
    /// notifications on the notify characteristic. There is no time-out of its own: the
    /// transport's connect time-out ends it through `terminate`.
    void prepare();
    /// Reports the end of a `prepare`: null on success, else its error.
    using PrepareCompletion = std::function<void(std::exception_ptr)>;
    /// The same, started on `queue` (call it there) without blocking: `completion` runs once on
    /// `queue`, possibly before this returns.
    void prepare(PrepareCompletion completion);
    /// Discovers an additional service and all its characteristics and enables notifications on
    /// its notify characteristic. Values of that characteristic reach the handler set with
    /// `setSecondaryNotifyHandler` from then on.
    /// With a `timeout`, a setup that has not completed by then fails with
    /// `QZBLEError::notifyFailedMessage("additional service setup timed out")`.
    BLECharacteristicSet discoverAdditionalService(
        const std::string& serviceUUID, const std::string& writeCharUUID, const std::string& notifyCharUUID,
        std::optional<std::chrono::nanoseconds> timeout = std::nullopt);
    /// Looks a characteristic up among the services discovered already; starts no discovery.
    std::shared_ptr<platform::Characteristic> characteristic(const std::string& serviceUUID,
                                                             const std::string& uuid);
    /// One write to `characteristic`. Without response it waits its turn behind the paced command
    /// packets and completes once handed to the platform (it fails when the link ends first);
    /// with response once the peripheral answered (its error rethrown unchanged). Only one write
    /// with response may be outstanding; another fails with `QZBLEError::writeFailed()`.
    /// With a `timeout`, a write not confirmed by then fails with
    /// `QZBLEError::writeFailedMessage("write timed out")`.
    void write(const Bytes& data, const std::shared_ptr<platform::Characteristic>& characteristic,
               platform::WriteType type, std::optional<std::chrono::nanoseconds> timeout = std::nullopt);
    /// One write without response of the whole data to the command write characteristic; bypasses
    /// the command queue (not the pacing: it waits behind packets already waiting) and is not
    /// logged.
    void writeRaw(const Bytes& data) override;
    /// Replaces the receiver of the additional notify characteristic's values; does not wait.
    void setSecondaryNotifyHandler(NotifyHandler handler);
    /// Replaces the function called when the peripheral can take more writes without response;
    /// does not wait.
    void setWriteWithoutResponseReadyHandler(ReadyHandler handler);
    /// Queues the platform's notification switch and returns at once; the outcome arrives as a
    /// notification-state update.
    void setNotifyValue(bool enabled, const std::shared_ptr<platform::Characteristic>& characteristic);
    /// Ends the session once, on `queue`: every waiting operation and every queued or running
    /// command fails with `error`, and the session ignores everything from then on.
    void terminate(const QZBLEError& error);

    /// Forwards to the command queue (which does its own work on the same queue). An answer that
    /// spans several notifications comes back as the whole frame; one that fits a notification
    /// comes back as received. Continuation packets never answer a command on their own.
    std::optional<Bytes> execute(const BLECommand& command) override;
    /// Discovers the profile's service as the additional service; the characteristic pair is
    /// discarded.
    void prepareCallTranslationAudioChannel(const CallTranslationGATTProfile& profile) override;

    // ---- what the session supplies to its command queue (called on `queue`) ----

    /// Writes the packets of one command without response, paced by the link: a packet goes out
    /// while the peripheral can take one, the rest wait for its readiness callback. `done` runs on
    /// `queue` once every packet was handed over, or with the error that ended the link meanwhile.
    void sendCommandPackets(const BLECommand& command, std::function<void(std::exception_ptr)> done);
    /// The command queue's log lines, untagged.
    void logForCommandQueue(QZBLELogLevel level, const std::string& message);

    // ---- platform callbacks (on `queue`) ----

    void peripheralDidDiscoverServices(platform::Peripheral& peripheral, std::exception_ptr error) override;
    void peripheralDidDiscoverCharacteristics(platform::Peripheral& peripheral,
                                              const std::shared_ptr<platform::Service>& service,
                                              std::exception_ptr error) override;
    void peripheralDidUpdateNotificationState(platform::Peripheral& peripheral,
                                              const std::shared_ptr<platform::Characteristic>& characteristic,
                                              std::exception_ptr error) override;
    void peripheralDidUpdateValue(platform::Peripheral& peripheral,
                                  const std::shared_ptr<platform::Characteristic>& characteristic,
                                  std::exception_ptr error) override;
    void peripheralDidWriteValue(platform::Peripheral& peripheral,
                                 const std::shared_ptr<platform::Characteristic>& characteristic,
                                 std::exception_ptr error) override;
    void peripheralIsReadyToSendWriteWithoutResponse(platform::Peripheral& peripheral) override;

    const std::shared_ptr<platform::Peripheral>& peripheral() const { return peripheral_; }
    const QZBLEConnectionLogContext& connectionLogContext() const { return connectionLogContext_; }
    const std::shared_ptr<async::SerialQueue>& queue() const { return queue_; }

  private:
    using SetContinuation = async::Continuation<BLECharacteristicSet>;

    /// One write without response waiting for the link: a whole value, or a frame cut into packets
    /// one at a time as they go out.
    struct PacedWrite {
        Bytes data;
        bool packetized = false;
        std::shared_ptr<platform::Characteristic> target;
        std::size_t next = 0;
        std::size_t count = 0;
        std::function<void(std::exception_ptr)> done;
        std::uint64_t ticket = 0;  // the call that waits for it; 0 for command packets
    };
    void startPrepare(PrepareCompletion completion, std::uint64_t ticket);
    void enqueueWrite(PacedWrite write);
    void withdrawPacedWrite(std::uint64_t ticket, const QZBLEError& error);
    /// Takes back the waiting step of one call: its stored continuation, if still that call's,
    /// resumed with the error. Runs on `queue`.
    using Withdraw = std::function<void(CoreBluetoothPeripheralSession&, const QZBLEError&)>;
    /// Waits for `done`; the caller's cancellation, or the time-out, withdraws the step.
    template <class T>
    T awaitStep(const async::Continuation<T>& done, Withdraw withdraw,
                std::optional<std::chrono::nanoseconds> timeout = std::nullopt,
                const std::optional<QZBLEError>& timeoutError = std::nullopt);
    /// Writes while the peripheral can take writes; the readiness callback calls it again.
    void pumpWrites();

    /// Runs `step` on the queue with the session, unless the session is gone.
    void onQueue(std::function<void(CoreBluetoothPeripheralSession&)> step);
    bool accepts(const platform::Peripheral& peripheral) const;
    void logConnection(QZBLELogLevel level, const std::string& stage,
                       const std::optional<QZBLEError>& error = std::nullopt,
                       const std::optional<std::string>& detail = std::nullopt);
    void failPrepare(const QZBLEError& error);
    void completeSecondary(const BLECharacteristicSet& set);
    void failSecondaryDiscovery(const QZBLEError& error);
    /// Takes the pending additional-service request and clears the additional state.
    std::optional<SetContinuation> resetSecondaryDiscovery();
    void handleCommandServices(std::exception_ptr error);
    void handleCommandCharacteristics(const std::shared_ptr<platform::Service>& service,
                                      std::exception_ptr error);
    void handleSecondaryServices(std::exception_ptr error);
    void handleSecondaryCharacteristics(const std::shared_ptr<platform::Service>& service,
                                        std::exception_ptr error);
    void handleNotifyFailure(const std::shared_ptr<platform::Characteristic>& characteristic,
                             const QZBLEError& error);

    // Fixed at construction.
    const std::shared_ptr<platform::Peripheral> peripheral_;
    const BLEServiceConfiguration serviceConfiguration_;
    const BLEPacketizer packetizer_;
    const std::shared_ptr<QZBLELogger> logger_;
    const std::vector<RawDataContinuation> rawDataContinuations_;
    const QZBLEConnectionLogContext connectionLogContext_;
    const std::shared_ptr<async::SerialQueue> queue_;
    // The configuration's UUIDs; absent for a text that is no UUID.
    const std::optional<platform::BluetoothUUID> serviceCBUUID_;
    const std::optional<platform::BluetoothUUID> writeCBUUID_;
    const std::optional<platform::BluetoothUUID> notifyCBUUID_;

    // Attached before the session is handed out, never changed afterwards.
    std::shared_ptr<BLECommandQueueCoordinator> commandQueue_;

    // Only touched on `queue_`.
    std::optional<BLECharacteristicSet> characteristicSet_;
    std::optional<PrepareCompletion> prepareCompletion_;
    std::optional<SetContinuation> secondaryDiscoveryContinuation_;
    std::optional<platform::BluetoothUUID> secondaryServiceCBUUID_;
    std::optional<platform::BluetoothUUID> secondaryWriteCBUUID_;
    std::optional<platform::BluetoothUUID> secondaryNotifyCBUUID_;
    std::optional<BLECharacteristicSet> secondaryCharacteristicSet_;
    std::optional<SetContinuation> secondaryNotifyContinuation_;
    NotifyHandler secondaryNotifyHandler_;
    ReadyHandler writeWithoutResponseReadyHandler_;
    std::optional<async::Continuation<>> pendingCharacteristicWrite_;
    std::optional<QZBLEError> terminalError_;
    std::deque<PacedWrite> pacedWrites_;
    FrameReassemblyState inboundFrame_;  // the command channel's frame in progress
    bool inboundFrameIsCredential_ = false;
    Bytes packetScratch_;  // every packet is built here: no allocation per packet
    bool pumpingWrites_ = false;
    std::uint64_t prepareTicket_ = 0;
    std::uint64_t secondaryTicket_ = 0;
    std::uint64_t writeTicket_ = 0;

    // Any thread.
    std::atomic<std::uint64_t> nextTicket_{1};
};

}  // namespace qzble
