#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace qzble {

/// The error of a watched call that failed.
class FileTransChannelWatchdogFailure {
  public:
    explicit FileTransChannelWatchdogFailure(std::exception_ptr error) : error_(std::move(error)) {}
    const std::exception_ptr& error() const noexcept { return error_; }

  private:
    std::exception_ptr error_;
};

/// How a watched call ended.
struct FileTransChannelWatchdogOutcome {
    struct Failed {
        std::shared_ptr<FileTransChannelWatchdogFailure> failure;
    };
    struct Completed {};
    struct TimedOut {};
    struct Cancelled {};

    std::variant<Failed, Completed, TimedOut, Cancelled> value;

    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const noexcept {
        return std::get_if<Case>(&value);
    }
};

/// Shared by a watched call, its timer and its waiter: the first outcome wins, later ones are
/// dropped. No one is woken while the lock is held.
class FileTransChannelWatchdogCompletion {
  public:
    void complete(FileTransChannelWatchdogOutcome outcome);
    /// Blocks until the first outcome arrives and hands it over (to one waiter).
    FileTransChannelWatchdogOutcome wait();

  private:
    std::mutex lock_;
    std::condition_variable done_;
    bool completed_ = false;
    std::optional<FileTransChannelWatchdogOutcome> result_;
};

/// Runs `operation` on a task of its own and waits at most `timeoutNanoseconds` (on the installed
/// clock) for it. When `followsCallerCancellation`, cancelling the calling task ends the wait with
/// `Cancelled`; otherwise only the operation or the time-out end it. Whatever ends the wait, the
/// operation's task is cancelled; an operation that does not look at its cancellation keeps
/// running after this returns, so it must own everything it touches (capture by value).
FileTransChannelWatchdogOutcome runWithWatchdog(std::uint64_t timeoutNanoseconds,
                                                std::function<void()> operation,
                                                bool followsCallerCancellation = true);

}  // namespace qzble
