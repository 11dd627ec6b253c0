#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble::detail {

/// The shared body of the two acknowledgement buses: block requests picked out of the inbound
/// frames go to every subscriber, or wait (the newest 32) until one registers. Any thread may
/// feed and subscribe; yields, which never wait, happen under the lock so that the buffer hand-
/// over and live requests keep their order.
///
/// A subscriber whose stream has ended is dropped the moment a yield finds it ended, as well as
/// by its termination handler, so a request is never handed only to ended streams: with no live
/// subscriber left it is buffered instead of lost.
///
/// The bound source is the session's inbound frames, which end with the link: then every
/// subscriber's stream is finished, and so is every later one at once, so that a transfer waiting
/// for the device's next request does not wait for a device that is gone (`sourceEnded()` tells
/// it why its stream ended).
class TransferAckBus : public std::enable_shared_from_this<TransferAckBus> {
  public:
    using Decode = std::optional<std::int64_t> (*)(const Bytes& frame);
    static constexpr std::size_t kBufferLimit = 32;

    explicit TransferAckBus(Decode decode) : decode_(decode) {}
    /// Whether `frame` is an acknowledgement of this bus (to subscribe to only those).
    Decode decoder() const { return decode_; }

    /// Starts a task that feeds every frame of `frames` to the bus until the stream ends, and then
    /// ends the bus's source.
    void bind(async::AsyncStream<Bytes> frames);
    void feed(const Bytes& frame);
    /// A new subscriber's stream (unbounded); the buffered requests come first.
    async::AsyncStream<std::int64_t> indexes();
    /// A new subscriber's stream (unbounded) that drops what was buffered before it: a transfer
    /// starts with this, so requests left over from an earlier exchange (or from the answers of
    /// other commands that share the marker byte) are never taken as its own.
    async::AsyncStream<std::int64_t> freshIndexes();
    std::size_t bufferedCount() const;
    /// The source has ended: finishes every subscriber, now and from now on. Once.
    void endSource();
    bool sourceEnded() const;

  private:
    async::AsyncStream<std::int64_t> subscribe(bool deliverBuffered);

    using Feed = async::AsyncStream<std::int64_t>::Continuation;
    Decode decode_;
    mutable std::mutex lock_;
    std::deque<std::int64_t> bufferedIndexes_;
    std::map<UUID, Feed> continuations_;
    bool sourceEnded_ = false;
};

}  // namespace qzble::detail
