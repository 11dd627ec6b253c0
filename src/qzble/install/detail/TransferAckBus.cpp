/*
 * Decodes inbound frames into block indexes with the caller-supplied decoder and hands each index
 * to every registered subscriber stream, buffering up to kBufferLimit indexes while no subscriber
 * is live. `bind` pumps a frame stream into `feed` and calls `endSource` when that stream ends.
 * `indexes` and `freshIndexes` both register subscribers through `subscribe`. The buffer, the
 * subscriber map and the ended flag share one mutex, and yields happen under it, so a new
 * subscriber gets the buffered indexes before any later live one. After `endSource`, each new
 * subscription is finished at once.
 */
#include "qzble/install/detail/TransferAckBus.hpp"

#include <utility>
#include <vector>

namespace qzble::detail {

void TransferAckBus::bind(async::AsyncStream<Bytes> frames) {
    std::weak_ptr<TransferAckBus> weakBus = weak_from_this();
    // Runs as long as the frames do; the bus is held weakly, so it never keeps itself alive.
    frames
        .consume(
            "qzble.ackbus",
            [weakBus](Bytes&& frame) {
                if (auto bus = weakBus.lock()) bus->feed(frame);
            },
            [weakBus](std::exception_ptr) {
                if (auto bus = weakBus.lock()) bus->endSource();
            })
        .release();
}

void TransferAckBus::feed(const Bytes& frame) {
    const auto index = decode_(frame);
    // A frame the decoder rejects (nullopt) is ignored and leaves the buffer as it is.
    if (!index) return;
    std::vector<Feed> ended;  // released after the lock
    std::lock_guard guard(lock_);
    bool delivered = false;
    for (auto it = continuations_.begin(); it != continuations_.end();) {
        if (it->second.yield(*index) == async::YieldResult::terminated) {
            // Its termination handler may not have run yet; drop it now rather than lose the index.
            ended.push_back(std::move(it->second));
            it = continuations_.erase(it);
            continue;
        }
        delivered = true;
        ++it;
    }
    // One accepting subscriber is enough to skip the buffer. Otherwise the index is appended and
    // the oldest are dropped past 32, so a 33rd buffered index evicts the first.
    if (delivered) return;
    bufferedIndexes_.push_back(*index);
    while (bufferedIndexes_.size() > kBufferLimit) bufferedIndexes_.pop_front();
}

async::AsyncStream<std::int64_t> TransferAckBus::indexes() {
    return subscribe(true);
}

async::AsyncStream<std::int64_t> TransferAckBus::freshIndexes() {
    return subscribe(false);
}

// Registration and the buffer handover happen in one locked step, so a concurrent `feed` cannot
// slip an index between them and reorder the stream.
async::AsyncStream<std::int64_t> TransferAckBus::subscribe(bool deliverBuffered) {
    auto [stream, feed] = async::AsyncStream<std::int64_t>::makeStream();
    const UUID id = UUID::random();
    bool sourceEnded = false;
    {
        std::lock_guard guard(lock_);
        sourceEnded = sourceEnded_;
        if (!sourceEnded) {
            continuations_.emplace(id, feed);
            if (deliverBuffered) {
                for (auto index : bufferedIndexes_) (void)feed.yield(index);
            }
            // The buffer is cleared on both paths: `freshIndexes` discards it, and what one
            // subscriber received is not replayed to the next.
            bufferedIndexes_.clear();
        }
    }
    if (sourceEnded) {
        feed.finish();
        return std::move(stream);
    }
    std::weak_ptr<TransferAckBus> weakBus = weak_from_this();
    // The handler looks the entry up by its id; if `feed` or `endSource` already removed it, the
    // lookup fails and it returns.
    feed.setOnTermination([weakBus, id](async::StreamTermination) {
        auto bus = weakBus.lock();
        if (!bus) return;
        std::optional<Feed> removed;  // released after the lock
        std::lock_guard guard(bus->lock_);
        auto it = bus->continuations_.find(id);
        if (it == bus->continuations_.end()) return;
        removed.emplace(std::move(it->second));
        bus->continuations_.erase(it);
    });
    return std::move(stream);
}

void TransferAckBus::endSource() {
    std::map<UUID, Feed> ended;
    {
        std::lock_guard guard(lock_);
        if (sourceEnded_) return;
        sourceEnded_ = true;
        ended.swap(continuations_);
    }
    // Finished outside the lock: finishing runs each termination handler, which takes it.
    for (const auto& [id, feed] : ended) feed.finish();
}

bool TransferAckBus::sourceEnded() const {
    std::lock_guard guard(lock_);
    return sourceEnded_;
}

std::size_t TransferAckBus::bufferedCount() const {
    std::lock_guard guard(lock_);
    return bufferedIndexes_.size();
}

}  // namespace qzble::detail
