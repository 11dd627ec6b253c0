#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "qzble/support/TimeZone.hpp"

namespace qzble {

class BLECommandExecutor;

/// Weather pushed to the device. Its commands are not built yet; the session holds it so that
/// hosts reach it in one place.
class WeatherService {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// `timeZone` is the calendar's zone that dates are broken down in.
    WeatherService(std::shared_ptr<BLECommandExecutor> executor, TimeZone timeZone, Clock now)
        : executor_(std::move(executor)), timeZone_(std::move(timeZone)), now_(std::move(now)) {}
    WeatherService(const WeatherService&) = delete;
    WeatherService& operator=(const WeatherService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    TimeZone timeZone_;
    Clock now_;
};

}  // namespace qzble
