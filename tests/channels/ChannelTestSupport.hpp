#pragma once

// Scripted host handlers for the side channels: every call is recorded, and a script decides per
// call whether it returns, fails or blocks until the test lets it go (a handler that never
// returns, as far as the library can tell).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qzble/async/Task.hpp"
#include "qzble/channels/FileTransChannelHandler.hpp"
#include "qzble/channels/PayCodeChannelHandler.hpp"
#include "qzble/channels/paycode/QZPayCodeChannelLeaseError.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble::channeltest {

/// A host error the library must pass on unchanged.
struct HostError : std::exception {
    const char* what() const noexcept override { return "host handler failed"; }
};

enum class Step { returns, fails, blocks };

class ScriptedCalls {
  public:
    ~ScriptedCalls() { releaseBlocked(); }

    /// The next call whose name is `name` follows `step`; unscripted calls return.
    void script(const std::string& name, Step step) {
        std::lock_guard lock(mutex_);
        scripts_.push_back({name, step});
    }
    /// Lets every blocked call return (and every later `blocks` call return at once).
    void releaseBlocked() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    /// Waits (real time, bounded) until `count` calls have started.
    bool waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Bytes> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<std::int64_t> splitNumbers() const {
        std::lock_guard lock(mutex_);
        return splitNumbers_;
    }

    void call(const std::string& name) {
        std::unique_lock lock(mutex_);
        calls_.push_back(name);
        Step step = Step::returns;
        for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
            if (it->name == name) {
                step = it->step;
                scripts_.erase(it);
                break;
            }
        }
        changed_.notify_all();
        if (step == Step::fails) throw HostError();
        if (step == Step::blocks) changed_.wait(lock, [&] { return released_; });
    }
    void write(const Bytes& data, std::int64_t splitNumber) {
        {
            std::lock_guard lock(mutex_);
            writes_.push_back(data);
            splitNumbers_.push_back(splitNumber);
        }
        call("write");
    }

  private:
    struct Scripted {
        std::string name;
        Step step;
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Scripted> scripts_;
    std::vector<std::string> calls_;
    std::vector<Bytes> writes_;
    std::vector<std::int64_t> splitNumbers_;
    bool released_ = false;
};

class ScriptedFileTransHandler final : public FileTransChannelHandler, public ScriptedCalls {
  public:
    void enable() override { call("enable"); }
    void disable() override { call("disable"); }
    void write(const Bytes& data, std::int64_t splitNumber) override {
        ScriptedCalls::write(data, splitNumber);
    }
};

class ScriptedPayCodeHandler final : public PayCodeChannelHandler, public ScriptedCalls {
  public:
    void enable() override { call("enable"); }
    void disable() override { call("disable"); }
    void write(const Bytes& data, std::int64_t splitNumber) override {
        ScriptedCalls::write(data, splitNumber);
    }
    void onSessionDisconnected() override { call("onSessionDisconnected"); }
};

/// The QZBLEError an operation threw; a failed expectation when it threw nothing else.
template <class F>
std::optional<QZBLEError> bleErrorOf(F&& operation) {
    try {
        operation();
    } catch (const QZBLEError& error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

/// What a task's operation ended with, in words a table can hold.
template <class T>
std::string outcomeOf(const async::Task<T>& task) {
    try {
        task.value();
        return "ok";
    } catch (const QZBLEError& error) {
        return std::string("QZBLEError:") + error.what();
    } catch (const QZPayCodeChannelLeaseError& error) {
        return std::string("lease:") + error.what();
    } catch (const async::CancellationError&) {
        return "cancelled";
    } catch (const HostError&) {
        return "host error";
    } catch (const std::exception& error) {
        return std::string("other:") + error.what();
    }
}

inline std::string text(const QZBLEError& error) {
    return std::string("QZBLEError:") + error.what();
}

/// The same words for an operation run on the calling thread.
template <class F>
std::string outcomeOfCall(F&& operation) {
    return outcomeOf(async::Task<void>(std::forward<F>(operation)));
}

}  // namespace qzble::channeltest
