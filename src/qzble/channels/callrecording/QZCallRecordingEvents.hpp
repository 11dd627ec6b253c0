#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "qzble/async/Continuation.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

struct QZCallRecordingOpusStreamInfo {
    std::int64_t streamID = 0;
    /// Bytes per Opus frame.
    std::int64_t packageSize = 0;
    /// The size the device announced (0 to 2^32 - 1).
    std::int64_t declaredFileSize = 0;
    friend bool operator==(const QZCallRecordingOpusStreamInfo&,
                           const QZCallRecordingOpusStreamInfo&) = default;
};

struct QZCallRecordingOpusFrame {
    std::int64_t streamID = 0;
    std::uint16_t sequence = 0;
    /// One Opus frame exactly as it arrived; never decoded.
    Bytes opusData;
    friend bool operator==(const QZCallRecordingOpusFrame&, const QZCallRecordingOpusFrame&) = default;
};

enum class QZCallRecordingOpusWriteStage { recordStatusOpen, streamStart, streamFinish, recordStatusClose };

struct QZCallRecordingOpusFailure {
    struct InvalidBufferCapacity {
        std::int64_t capacity = 0;
        friend bool operator==(const InvalidBufferCapacity&, const InvalidBufferCapacity&) = default;
    };
    struct InvalidStreamStartTimeout {
        std::int64_t timeoutMillis = 0;
        friend bool operator==(const InvalidStreamStartTimeout&, const InvalidStreamStartTimeout&) = default;
    };
    struct NotifySetupFailed {
        std::optional<std::string> reason;
        friend bool operator==(const NotifySetupFailed&, const NotifySetupFailed&) = default;
    };
    struct WriteFailed {
        QZCallRecordingOpusWriteStage stage = QZCallRecordingOpusWriteStage::recordStatusOpen;
        std::optional<std::string> reason;
        friend bool operator==(const WriteFailed&, const WriteFailed&) = default;
    };
    struct MalformedPacket {
        std::optional<std::string> reason;
        friend bool operator==(const MalformedPacket&, const MalformedPacket&) = default;
    };
    struct SequenceDiscontinuity {
        std::uint16_t expected = 0;
        std::uint16_t received = 0;
        friend bool operator==(const SequenceDiscontinuity&, const SequenceDiscontinuity&) = default;
    };
    struct BackpressureOverflow {
        std::int64_t capacity = 0;
        friend bool operator==(const BackpressureOverflow&, const BackpressureOverflow&) = default;
    };
    struct StreamStartTimedOut {
        std::int64_t timeoutMillis = 0;
        friend bool operator==(const StreamStartTimedOut&, const StreamStartTimedOut&) = default;
    };
    struct DeviceStreamFailed {
        std::uint8_t rawStatus = 0;
        friend bool operator==(const DeviceStreamFailed&, const DeviceStreamFailed&) = default;
    };
    struct Busy {
        friend bool operator==(const Busy&, const Busy&) = default;
    };

    std::variant<InvalidBufferCapacity, InvalidStreamStartTimeout, NotifySetupFailed, WriteFailed,
                 MalformedPacket, SequenceDiscontinuity, BackpressureOverflow, StreamStartTimedOut,
                 DeviceStreamFailed, Busy>
        value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }
    friend bool operator==(const QZCallRecordingOpusFailure&, const QZCallRecordingOpusFailure&) = default;
};

struct QZCallRecordingOpusTerminal {
    struct Failed {
        QZCallRecordingOpusFailure failure;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Ended {
        friend bool operator==(const Ended&, const Ended&) = default;
    };
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    struct Disconnected {
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };

    std::variant<Failed, Ended, Cancelled, Disconnected> value;

    static QZCallRecordingOpusTerminal failed(QZCallRecordingOpusFailure failure) {
        return {Failed{std::move(failure)}};
    }
    static QZCallRecordingOpusTerminal ended() { return {Ended{}}; }
    static QZCallRecordingOpusTerminal cancelled() { return {Cancelled{}}; }
    static QZCallRecordingOpusTerminal disconnected() { return {Disconnected{}}; }

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    /// The failure of a `failed` terminal.
    const QZCallRecordingOpusFailure* failure() const {
        const auto* failed = std::get_if<Failed>(&value);
        return failed ? &failed->failure : nullptr;
    }
    friend bool operator==(const QZCallRecordingOpusTerminal&, const QZCallRecordingOpusTerminal&) = default;
};

/// Readable names for logs and test failures ("failed(backpressureOverflow(2))", "ended").
std::string describe(const QZCallRecordingOpusTerminal& terminal);

struct QZCallRecordingOpusEvent {
    struct Started {
        QZCallRecordingOpusStreamInfo info;
        friend bool operator==(const Started&, const Started&) = default;
    };
    struct Frame {
        QZCallRecordingOpusFrame frame;
        friend bool operator==(const Frame&, const Frame&) = default;
    };
    struct Terminal {
        QZCallRecordingOpusTerminal terminal;
        friend bool operator==(const Terminal&, const Terminal&) = default;
    };
    struct Preparing {
        friend bool operator==(const Preparing&, const Preparing&) = default;
    };
    struct Ready {
        friend bool operator==(const Ready&, const Ready&) = default;
    };

    std::variant<Started, Frame, Terminal, Preparing, Ready> value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }
    friend bool operator==(const QZCallRecordingOpusEvent&, const QZCallRecordingOpusEvent&) = default;
};

/// The bounded buffer between a recording's run and its one consumer. The producer never waits:
/// a frame that would put the consumer a whole capacity behind is refused, and the run ends the
/// operation for it. Every operation takes the lock itself and resumes the consumer or calls the
/// cancellation handler only after releasing it, so a producer may call in while holding its own
/// lock (the controller does: its lock comes first).
class QZCallRecordingEventStorage {
  public:
    using Request = async::Continuation<std::optional<QZCallRecordingOpusEvent>>;

    /// A capacity below 1 counts as 1.
    explicit QZCallRecordingEventStorage(std::int64_t frameCapacity);

    /// False only when a frame is refused; events after the end or the consumer's cancellation
    /// are dropped (and answered true).
    bool yield(QZCallRecordingOpusEvent event);
    /// Queues (or hands over) the terminal; any terminal but `ended` drops what was queued so the
    /// terminal comes next. Later calls do nothing.
    void finish(const QZCallRecordingOpusTerminal& terminal);
    /// Resumes `request` with the next event, with none at the end, or parks it.
    void enqueueNext(Request request);
    /// The consumer stopped: empties the buffer for good and runs the cancellation handler once.
    void cancelConsumer();
    /// True for the first call only.
    bool claimIterator();
    void setConsumerCancellationHandler(std::function<void()> handler);

    std::int64_t frameCapacity() const { return frameCapacity_; }

  private:
    std::mutex lock_;
    const std::int64_t frameCapacity_;
    std::deque<QZCallRecordingOpusEvent> events_;
    std::int64_t pendingFrameCount_ = 0;
    bool iteratorClaimed_ = false;
    bool consumerCancelled_ = false;
    bool isFinished_ = false;
    std::optional<Request> waiter_;
    std::function<void()> consumerCancellationHandler_;
};

/// The host's view of a recording's events: `preparing`, `ready`, `started`, the frames, then
/// exactly one terminal. Only the first iterator made over a storage, from any stream value,
/// reads; every later one ends at once.
class QZCallRecordingOpusEventStream {
  public:
    class AsyncIterator {
      public:
        /// The next event; none at the end. Cancelling the calling task returns none and cancels
        /// the operation (unless it already chose another end). One task reads at a time.
        std::optional<QZCallRecordingOpusEvent> next();

      private:
        friend class QZCallRecordingOpusEventStream;
        AsyncIterator(std::shared_ptr<QZCallRecordingEventStorage> storage, bool canRead)
            : storage_(std::move(storage)), canRead_(canRead) {}
        std::shared_ptr<QZCallRecordingEventStorage> storage_;
        bool canRead_ = false;
    };

    explicit QZCallRecordingOpusEventStream(std::shared_ptr<QZCallRecordingEventStorage> storage)
        : storage_(std::move(storage)) {}

    AsyncIterator makeAsyncIterator() const;

  private:
    std::shared_ptr<QZCallRecordingEventStorage> storage_;
};

}  // namespace qzble
