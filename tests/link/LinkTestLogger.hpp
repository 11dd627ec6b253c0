/*
 * Records each log call as a Line of level, tag and message, with an empty tag for untagged calls.
 * A mutex guards the list so loggers on several threads can write while a test reads, and lines()
 * hands back a copy taken under that lock.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "qzble/model/QZBLELogger.hpp"

namespace qzble::linktest {

/// Keeps every line it receives: tagged lines as "[tag] message", untagged ones as they are.
class RecordingLogger final : public QZBLELogger {
  public:
    struct Line {
        QZBLELogLevel level;
        std::string tag;
        std::string message;
        friend bool operator==(const Line&, const Line&) = default;
    };

    void log(QZBLELogLevel level, const std::string& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, "", message});
    }
    void log(QZBLELogLevel level, const std::string& tag, const std::string& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, tag, message});
    }

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace qzble::linktest
