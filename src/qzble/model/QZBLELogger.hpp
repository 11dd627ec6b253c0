#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzble {

enum class QZBLELogLevel : std::uint8_t { debug, info, warning, error };

std::string_view toString(QZBLELogLevel level);
/// Exact match only: "Warning" gives no value.
std::optional<QZBLELogLevel> QZBLELogLevelFromString(std::string_view text);

/// The host's logger; the library writes all of its diagnostics here and prints nothing itself.
/// The library calls it from several threads at once.
///
/// A subclass that overrides only one of the two operations should add `using QZBLELogger::log;`
/// so that the other stays visible through the subclass type.
class QZBLELogger {
  public:
    virtual ~QZBLELogger() = default;

    /// One untagged line.
    virtual void log(QZBLELogLevel level, const std::string& message) = 0;

    /// One tagged line. By default it becomes the untagged line "[" + tag + "] " + message.
    virtual void log(QZBLELogLevel level, const std::string& tag, const std::string& message);

    /// Whether a line at `level` would be kept. The library asks before it formats a costly line
    /// (traffic hex, queue state), so a logger that drops a level saves that work; it never asks
    /// for cheap lines. True by default.
    virtual bool isLoggable(QZBLELogLevel level) const;
};

/// Discards every line; the configuration's default logger.
class NoopQZBLELogger final : public QZBLELogger {
  public:
    NoopQZBLELogger() = default;
    void log(QZBLELogLevel, const std::string&) override {}
    void log(QZBLELogLevel, const std::string&, const std::string&) override {}
    bool isLoggable(QZBLELogLevel) const override { return false; }
};

}  // namespace qzble
