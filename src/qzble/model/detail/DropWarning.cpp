/*
 * Builds a drop callback whose counter lives in shared atomic storage captured by the lambda, so
 * every copy counts into one total, from any thread.
 */
#include "qzble/model/detail/DropWarning.hpp"

#include <atomic>

#include "qzble/model/detail/LogLine.hpp"

namespace qzble::detail {

std::function<void()> dropWarning(std::shared_ptr<QZBLELogger> logger, std::string prefix,
                                  std::string suffix) {
    auto dropped = std::make_shared<std::atomic<std::int64_t>>(0);
    return [dropped, logger = std::move(logger), prefix = std::move(prefix), suffix = std::move(suffix)] {
        const auto count = dropped->fetch_add(1) + 1;
        // Logs only at counts 1, 1001, 2001 and so on, the counts that leave remainder 1 when
        // divided by kDropsPerWarning.
        if (count % kDropsPerWarning != 1) return;
        logLine(logger, QZBLELogLevel::warning, prefix + std::to_string(count) + suffix);
    };
}

}  // namespace qzble::detail
