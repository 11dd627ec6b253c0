#pragma once

// Fixtures for the device audio streams and the call recording: a scripted executor, packet
// builders and a service graph on a real raw-data hub and a real file-trans channel.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "channels/ChannelTestSupport.hpp"
#include "common/CommandRecord.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble::audiotest {

/// Records every command; a scripted frame makes the matching command fail once.
class RecordingExecutor final : public BLECommandExecutor, public testing::CommandRecord {
  public:
    std::optional<Bytes> execute(const BLECommand& command) override {
        std::lock_guard lock(mutex_);
        record(command);
        for (auto it = failures_.begin(); it != failures_.end(); ++it) {
            if (*it == command.data) {
                failures_.erase(it);
                throw channeltest::HostError();
            }
        }
        return std::nullopt;
    }
    void writeRaw(const Bytes&) override {}

    void failOnce(Bytes frame) {
        std::lock_guard lock(mutex_);
        failures_.push_back(std::move(frame));
    }

  private:
    mutable std::mutex mutex_;
    std::deque<Bytes> failures_;
};

inline void appendBE(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

/// A 13-byte stream header.
inline Bytes header(std::uint32_t streamId, std::uint16_t type, std::uint16_t packageSize,
                    std::uint32_t fileSize) {
    Bytes out{0xA2};
    appendBE(out, streamId, 4);
    appendBE(out, type, 2);
    appendBE(out, packageSize, 2);
    appendBE(out, fileSize, 4);
    return out;
}

/// A stream data packet with `payload` bytes counting up from `fill`.
inline Bytes data(std::uint32_t streamId, std::uint16_t index, std::uint8_t status, std::size_t payload,
                  std::uint8_t fill = 0) {
    Bytes out{0xA4};
    appendBE(out, streamId, 4);
    appendBE(out, index, 2);
    out.push_back(status);
    for (std::size_t i = 0; i < payload; ++i) out.push_back(static_cast<std::uint8_t>(fill + i));
    return out;
}

inline Bytes control(std::uint32_t streamId, std::uint8_t code) {
    Bytes out{0xA3};
    appendBE(out, streamId, 4);
    out.push_back(code);
    return out;
}

inline const Bytes kRecordOpen{0xEA, 0x00, 0x04, 0x00, 0x3C, 0x02, 0x01};
inline const Bytes kRecordClose{0xEA, 0x00, 0x04, 0x00, 0x3C, 0x02, 0x00};

}  // namespace qzble::audiotest
