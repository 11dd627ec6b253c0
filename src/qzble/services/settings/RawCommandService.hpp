#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;

/// Sends bytes of the host's own making to the device through the session's command queue: as
/// they are, in one write, or cut into parts of a chosen size. Adds no header, length or checksum
/// and waits for no answer.
///
/// Keeps no state and takes no lock: parts of two concurrent calls may interleave in the queue.
class RawCommandService {
  public:
    explicit RawCommandService(std::shared_ptr<BLECommandExecutor> executor)
        : executor_(std::move(executor)) {}
    RawCommandService(const RawCommandService&) = delete;
    RawCommandService& operator=(const RawCommandService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

    /// With `split` set, a `splitNumber` of at least 1 and more bytes than that, sends consecutive
    /// parts of `splitNumber` bytes (the last one the rest), each awaited before the next; the
    /// first failure ends the call with the executor's error. Otherwise sends the data as one
    /// write, whatever its length, also when empty.
    void sendRaw(const Bytes& data, bool split, std::int64_t splitNumber) const;
    /// The same as `sendRaw(data, split, splitNumber)`.
    void sendRawBytes(const Bytes& bytes, bool split, std::int64_t splitNum) const {
        sendRaw(bytes, split, splitNum);
    }

  private:
    void send(Bytes part) const;

    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble
