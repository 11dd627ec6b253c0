#pragma once

// A scripted command executor for the session's services: answers by request key, records every
// command, and can fail or run a hook while a command is "on the air".

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/CommandRecord.hpp"
#include "common/HexFrames.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble::sessiontest {

class ScriptedExecutor final : public BLECommandExecutor, public testing::CommandRecord {
  public:
    using Key = std::pair<std::uint8_t, std::uint8_t>;  // header, command byte of the request
    using Hook = std::function<void(const BLECommand&)>;

    /// Answers requests with this header and command with `answer`.
    void answer(std::uint8_t header, std::uint8_t command, Bytes answer) {
        std::lock_guard lock(mutex_);
        answers_[{header, command}] = std::move(answer);
    }
    /// Fails requests with this header and command with `error`.
    void fail(std::uint8_t header, std::uint8_t command, QZBLEError error) {
        std::lock_guard lock(mutex_);
        errors_.insert_or_assign(Key{header, command}, std::move(error));
    }
    /// Runs before each command is answered, outside the executor's lock.
    void onExecute(Hook hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    std::optional<Bytes> execute(const BLECommand& command) override {
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            record(command);
            hook = hook_;
        }
        if (hook) hook(command);
        std::lock_guard lock(mutex_);
        const Key key{command.data.at(0), command.data.at(4)};
        if (auto it = errors_.find(key); it != errors_.end()) throw it->second;
        if (!command.expectsResponse) return std::nullopt;
        auto it = answers_.find(key);
        if (it == answers_.end()) throw QZBLEError::commandTimedOut(command.data.at(4));
        return it->second;
    }
    void writeRaw(const Bytes& data) override {
        std::lock_guard lock(mutex_);
        raw_.push_back(data);
    }

  private:
    mutable std::mutex mutex_;
    std::map<Key, Bytes> answers_;
    std::map<Key, QZBLEError> errors_;
    Hook hook_;
    std::vector<Bytes> raw_;
};

}  // namespace qzble::sessiontest
