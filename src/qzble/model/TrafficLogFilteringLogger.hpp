#pragma once

#include <memory>
#include <string>
#include <utility>

#include "qzble/model/QZBLELogger.hpp"

namespace qzble {

/// Applies the configuration's traffic-log switch in front of the host's logger: when off, no line
/// passes at all; when on, untagged lines are passed on with the default tag `kDefaultTag`.
class TrafficLogFilteringLogger final : public QZBLELogger {
  public:
    static constexpr const char* kDefaultTag = "Ble_Log";

    TrafficLogFilteringLogger(bool isEnabled, std::shared_ptr<QZBLELogger> base)
        : isEnabled(isEnabled), base(std::move(base)) {}

    void log(QZBLELogLevel level, const std::string& message) override;
    void log(QZBLELogLevel level, const std::string& tag, const std::string& message) override;
    /// False when the switch is off; otherwise whatever `base` says.
    bool isLoggable(QZBLELogLevel level) const override;

    bool isEnabled;
    std::shared_ptr<QZBLELogger> base;
};

}  // namespace qzble
