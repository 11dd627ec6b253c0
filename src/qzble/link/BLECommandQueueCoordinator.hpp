#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qzble/async/Clock.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

/// Serialises the commands of one connected peripheral: one command on the link at a time, in
/// submission order; a command that expects a response stays active until a notification
/// matches it or its time-out expires. After an abnormal end (time-out, cancellation while
/// active, characteristic error) the command's response key is quarantined for 300 ms: nothing
/// is sent meanwhile and notifications carrying that key match nothing, so a late answer is never
/// taken for the next command's.
///
/// All state lives on `queue`. `execute` may be called from any task: it submits the request and
/// blocks until its one-shot continuation is resumed. Called on `queue` itself (from a handler or
/// the logger) it would wait for ever, so it fails at once there (see `blockingCallOnQueue`).
/// `handleNotification`, `failActiveRequest` and `failAll` must be called on `queue`.
class BLECommandQueueCoordinator final : public std::enable_shared_from_this<BLECommandQueueCoordinator> {
  public:
    using SendCommand = std::function<void(const BLECommand&)>;
    /// Reports the end of one command's write, on `queue`: null when every packet was handed to
    /// the platform, else why the write failed.
    using WriteCompletion = std::function<void(std::exception_ptr)>;
    /// Starts writing one command on `queue` and reports through the completion, at once or later
    /// (a writer paced on the link's readiness); it may also throw instead.
    using WriteCommand = std::function<void(const BLECommand&, const WriteCompletion&)>;
    using Log = std::function<void(QZBLELogLevel, const std::string&)>;
    using TerminalObserver = std::function<void(const UUID&)>;
    /// Whether `log` keeps lines of a level; lines it would drop are not formatted at all.
    using LogLevelCheck = std::function<bool(QZBLELogLevel)>;

    /// The quarantine window and the pause after an abnormal end.
    static constexpr std::uint64_t kQuarantineNanoseconds = 300'000'000;
    /// The longest command time-out `execute` accepts (about 292 years: the clock's range).
    static constexpr double kLongestTimeoutSeconds = 9.2e9;

    /// `sendCommand` writes one command synchronously on `queue` and must not wait for the queue;
    /// `terminalObserver` is called once with a request's id when that request ends.
    /// `responseQuarantineNanoseconds` is kept for reference only; the window is always 300 ms.
    /// Without `logLevelCheck` every level is formatted and handed to `log`.
    BLECommandQueueCoordinator(std::shared_ptr<async::SerialQueue> queue,
                               std::uint64_t responseQuarantineNanoseconds, SendCommand sendCommand, Log log,
                               TerminalObserver terminalObserver, LogLevelCheck logLevelCheck = {});
    /// The same with a writer that may finish later. A command stays active while its packets are
    /// written: one without response completes once the writer reports success; one with a
    /// response has its time-out running from the start of the write; a write error fails it.
    BLECommandQueueCoordinator(std::shared_ptr<async::SerialQueue> queue,
                               std::uint64_t responseQuarantineNanoseconds, WriteCommand writeCommand,
                               Log log, TerminalObserver terminalObserver, LogLevelCheck logLevelCheck = {});
    ~BLECommandQueueCoordinator();
    BLECommandQueueCoordinator(const BLECommandQueueCoordinator&) = delete;
    BLECommandQueueCoordinator& operator=(const BLECommandQueueCoordinator&) = delete;

    /// Returns the matching notification, byte for byte, for a command that expects a response
    /// and nothing for one that does not. Throws `QZBLEError::cancelledMessage("BLE command
    /// cancelled")` when the calling task is cancelled before the request ended,
    /// `QZBLEError::commandTimedOut(command byte)` when no response matched in time, the error
    /// of `sendCommand`, the error given to `failActiveRequest`, or the terminal error of
    /// `failAll`. A time-out that is not finite, negative or above `kLongestTimeoutSeconds` is
    /// refused at once with `QZBLEError::protocolInvalidMessage`; nothing is queued.
    std::optional<Bytes> execute(const BLECommand& command);

    /// One notification of the notify characteristic as received, or a whole frame joined from
    /// several (never a continuation packet on its own), in arrival order.
    void handleNotification(ByteView notification);
    /// The notify characteristic reported `error`: the active request fails with it.
    void failActiveRequest(std::exception_ptr error);
    /// The link ended: every active and pending request and every later call fail with `error`.
    /// Only the first call counts.
    void failAll(std::exception_ptr error);

    const std::shared_ptr<async::SerialQueue>& queue() const { return queue_; }
    std::uint64_t responseQuarantineNanoseconds() const { return responseQuarantineNanoseconds_; }

    /// Short command name of the log lines: "0x91", "EA:0x14", or "short" below 5 bytes.
    static std::string commandLabel(const BLECommand& command);

    /// How ending a request through `complete` went.
    enum class CompletionOutcome : std::uint8_t {
        delivered,         ///< the caller got the given result or error
        cancelledInstead,  ///< the caller had been cancelled and got the cancellation error
        alreadyEnded,      ///< the request had ended before; nothing happened
    };

    /// Shared between the caller's task (cancelled on any thread) and `queue`. `terminal` is set
    /// exactly once, when the request ends; `cancelled` only while `terminal` is not set.
    struct CancellationMarker {
        std::mutex lock;
        bool cancelled = false;
        bool terminal = false;

        /// Sets `cancelled` unless the request has ended.
        void markCancelled();
        bool isCancelled();
    };

    struct ResponseMatchKey {
        std::uint8_t header = 0;
        std::uint8_t command = 0;
        friend auto operator<=>(const ResponseMatchKey&, const ResponseMatchKey&) = default;
    };

    /// Header and command byte a response must carry; none for data of fewer than 5 bytes.
    static std::optional<ResponseMatchKey> responseMatchKey(const BLECommand& command);
    /// Whether a notification carries `key`: bytes 0 and 4 for one of at least 5 bytes; byte 0
    /// alone for a shorter one (the device's short answers carry only a header); never an empty one.
    static bool answersKey(ByteView notification, const ResponseMatchKey& key);
    /// Whether a notification answers `command`: any notification when the command has no key
    /// (fewer than 5 bytes), else one that carries its key.
    static bool matches(ByteView notification, const BLECommand& command);

  private:
    friend struct BLECommandQueueCoordinatorTestAccess;

    struct Request {
        UUID id;
        BLECommand command;
        async::Continuation<std::optional<Bytes>> continuation;
        std::shared_ptr<CancellationMarker> cancellation;
        std::uint64_t enqueuedAt = 0;
        /// The command's traffic description, formatted once for both of its debug lines.
        std::string logDescription;
    };
    using RequestPtr = std::shared_ptr<Request>;

    /// One write in flight, touched only on `queue`.
    struct WriteProgress {
        bool synchronous = true;
        bool done = false;
        std::exception_ptr error;
    };

    void enqueue(const UUID& id, const BLECommand& command,
                 const async::Continuation<std::optional<Bytes>>& continuation,
                 const std::shared_ptr<CancellationMarker>& marker);
    void pump();
    void writeFinished(const RequestPtr& request, std::exception_ptr error);
    CompletionOutcome complete(const RequestPtr& request, std::optional<Bytes> value,
                               std::exception_ptr error);
    void finishTerminally(const RequestPtr& request, const std::exception_ptr& error);
    void cancelRequest(const UUID& id);
    void cancelActive(RequestPtr request);
    void handleTimeout(const UUID& requestID);
    void quarantineResponse(const BLECommand& command);
    std::optional<std::uint64_t> remainingQuarantine();
    bool isQuarantined(ByteView notification);
    void scheduleResume(std::uint64_t afterNanoseconds);
    void armTimeout(const RequestPtr& request);
    void cancelTimeoutTask();
    /// After an ending that may leave a late answer on the air: quarantine and pause, or carry on.
    void continueAfter(CompletionOutcome outcome, const RequestPtr& request);
    std::int64_t millisecondsSinceEnqueue(const Request& request) const;
    bool logs(QZBLELogLevel level) const;
    const std::string& logDescription(Request& request) const;

    // Constant.
    const std::shared_ptr<async::SerialQueue> queue_;
    const std::uint64_t responseQuarantineNanoseconds_;
    const WriteCommand writeCommand_;
    const Log log_;
    const TerminalObserver terminalObserver_;
    const LogLevelCheck logLevelCheck_;

    // Only touched on `queue_`.
    std::deque<RequestPtr> pendingRequests_;
    RequestPtr activeRequest_;
    std::map<ResponseMatchKey, std::uint64_t> quarantinedResponseKeys_;
    std::optional<async::ScheduledJob> responseTimeoutTask_;
    std::exception_ptr terminalError_;
};

}  // namespace qzble
