#pragma once

// How a stream handed to the host stays bounded when nobody reads it: it keeps a fixed number of
// undelivered values, and what it drops is counted and reported in one warning line per thousand.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qzble/async/AsyncStream.hpp"

namespace qzble {
class QZBLELogger;
}  // namespace qzble

namespace qzble::detail {

/// Undelivered values a host event stream keeps before it drops the oldest.
inline constexpr std::size_t kHostStreamCapacity = 1024;
inline constexpr std::int64_t kDropsPerWarning = 1000;

/// A counter of dropped values, shared by its copies, that logs `prefix` + count + `suffix` as a
/// warning at the first drop and at every thousandth after it.
std::function<void()> dropWarning(std::shared_ptr<QZBLELogger> logger, std::string prefix,
                                  std::string suffix);

/// Yields `value` and reports to `onDropped` when the stream's bound made it drop a value.
template <class T>
void yieldCountingDrops(const typename async::AsyncStream<T>::Continuation& feed, T value,
                        const std::function<void()>& onDropped) {
    if (feed.yield(std::move(value)) == async::YieldResult::dropped && onDropped) onDropped();
}

}  // namespace qzble::detail
