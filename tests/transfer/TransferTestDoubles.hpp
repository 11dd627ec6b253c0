#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble::testing {

/// The device end of the block protocol as a command executor: it records every raw write,
/// reassembles headers and blocks, and answers each complete one through `inbound` with what
/// the script says (nothing: stay silent).
class BlockProtocolDevice final : public BLECommandExecutor {
  public:
    struct Unit {
        bool isHeader = false;
        std::uint16_t blockNo = 0;
        Bytes payload;
    };
    using Script = std::function<std::optional<Bytes>(const Unit&)>;

    BlockProtocolDevice() {
        auto [stream, feed] = async::AsyncStream<Bytes>::makeStream();
        stream_.emplace(std::move(stream));
        feed_ = feed;
    }

    /// The frames the phone receives; hand it to the service once.
    async::AsyncStream<Bytes> takeInbound() { return std::move(*stream_); }
    void push(Bytes frame) { feed_.yield(std::move(frame)); }
    void endInbound() { feed_.finish(); }

    void setScript(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    /// Answers every header with success and every block with success (the last with
    /// receiveSuccess when `finalReceiveSuccess`).
    static Script acknowledgeAll() {
        return [](const Unit& unit) -> std::optional<Bytes> {
            if (unit.isHeader) return Bytes{0xB0, 0x00, 0x00, 0x00};
            return Bytes{0xB1, static_cast<std::uint8_t>(unit.blockNo >> 8),
                         static_cast<std::uint8_t>(unit.blockNo & 0xFF), 0x00};
        };
    }

    /// Runs before each raw write is taken, outside the device's lock: a test may block in it.
    void setBeforeWrite(std::function<void(const Bytes&)> hook) {
        std::lock_guard lock(mutex_);
        beforeWrite_ = std::move(hook);
    }

    std::optional<Bytes> execute(const BLECommand&) override { return std::nullopt; }

    void writeRaw(const Bytes& data) override {
        std::function<void(const Bytes&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = beforeWrite_;
        }
        if (hook) hook(data);
        std::optional<Bytes> answer;
        {
            std::lock_guard lock(mutex_);
            if (failWrites_) throw std::runtime_error("write refused");
            writes_.push_back(data);
            if (data.size() < 5) return;
            const bool header = data[0] == 0xA0;
            const auto index = static_cast<std::uint16_t>((data[3] << 8) | data[4]);
            if (index == 0) {
                if (data.size() < 9) return;
                current_ = Unit{header, static_cast<std::uint16_t>((data[1] << 8) | data[2]), {}};
                expected_ = static_cast<std::size_t>((data[5] << 8) | data[6]);
                current_.payload.assign(data.begin() + 9, data.end());
            } else {
                current_.payload.insert(current_.payload.end(), data.begin() + 5, data.end());
            }
            if (current_.payload.size() < expected_) return;
            units_.push_back(current_);
            if (script_) answer = script_(current_);
        }
        if (answer) push(std::move(*answer));
    }

    std::vector<Bytes> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<Unit> units() const {
        std::lock_guard lock(mutex_);
        return units_;
    }
    void failWrites(bool fail) {
        std::lock_guard lock(mutex_);
        failWrites_ = fail;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<async::AsyncStream<Bytes>> stream_;
    async::AsyncStream<Bytes>::Continuation feed_;
    Script script_;
    std::vector<Bytes> writes_;
    std::vector<Unit> units_;
    Unit current_;
    std::size_t expected_ = 0;
    bool failWrites_ = false;
    std::function<void(const Bytes&)> beforeWrite_;
};

/// Reads a stream to its end (or until `limit` values).
template <class T>
std::vector<T> drain(async::AsyncStream<T>& stream, std::size_t limit = SIZE_MAX) {
    std::vector<T> values;
    while (values.size() < limit) {
        auto value = stream.next();
        if (!value) break;
        values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace qzble::testing
