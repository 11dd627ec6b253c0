#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qzble/model/QZBLELogger.hpp"

namespace qzble::test {

/// A logger that keeps every line it receives, safe to call from several threads.
///
/// By default tagged lines are kept with their tag. Built with `Tagging::rendered`, it overrides
/// only the untagged operation, so tagged lines arrive through the interface's default rendering
/// ("[tag] message") with no tag of their own.
class RecordingLogger : public QZBLELogger {
  public:
    struct Line {
        QZBLELogLevel level;
        std::optional<std::string> tag;
        std::string message;
        friend bool operator==(const Line&, const Line&) = default;
    };

    enum class Tagging { kept, rendered };

    explicit RecordingLogger(Tagging tagging = Tagging::kept) : tagging_(tagging) {}

    void log(QZBLELogLevel level, const std::string& message) override {
        record(Line{level, std::nullopt, message});
    }

    void log(QZBLELogLevel level, const std::string& tag, const std::string& message) override {
        if (tagging_ == Tagging::rendered) {
            QZBLELogger::log(level, tag, message);
            return;
        }
        record(Line{level, tag, message});
    }

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> result;
        for (const auto& line : lines_) result.push_back(line.message);
        return result;
    }

    /// Lines whose message contains `text`.
    std::vector<Line> linesContaining(const std::string& text) const {
        std::lock_guard lock(mutex_);
        std::vector<Line> result;
        for (const auto& line : lines_)
            if (line.message.find(text) != std::string::npos) result.push_back(line);
        return result;
    }

    bool contains(const std::string& text) const { return !linesContaining(text).empty(); }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    /// Waits for a line written by another thread. The limit only guards against a hung test; it
    /// is not a time-out under test.
    bool waitFor(const std::function<bool(const Line&)>& predicate,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit,
                                 [&] { return std::any_of(lines_.begin(), lines_.end(), predicate); });
    }

    bool waitForMessageContaining(const std::string& text,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return waitFor([&](const Line& line) { return line.message.find(text) != std::string::npos; }, limit);
    }

    /// Runs `action` once, inside the logging call, at the first later line whose message contains
    /// `text`: the code that wrote the line goes on only after the action has returned.
    void actOnce(std::string text, std::function<void()> action) {
        std::lock_guard lock(mutex_);
        hook_ = Hook{std::move(text), std::move(action)};
    }

  private:
    struct Hook {
        std::string text;
        std::function<void()> action;
    };

    void record(Line line) {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            if (hook_ && line.message.find(hook_->text) != std::string::npos) {
                action = std::move(hook_->action);
                hook_.reset();
            }
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
        if (action) action();
    }

    Tagging tagging_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Line> lines_;
    std::optional<Hook> hook_;
};

}  // namespace qzble::test
