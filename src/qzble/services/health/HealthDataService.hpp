#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;

/// Health data synchronisation. The sync itself is not built yet: the service reads the frames
/// it is given (keeping none) until their stream ends.
class HealthDataService {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    HealthDataService(std::shared_ptr<BLECommandExecutor> executor, async::AsyncStream<Bytes> rawDataStream,
                      std::uint64_t syncCompletionDebounceNanoseconds, Clock now);
    HealthDataService(const HealthDataService&) = delete;
    HealthDataService& operator=(const HealthDataService&) = delete;

    std::uint64_t syncCompletionDebounceNanoseconds() const { return syncCompletionDebounceNanoseconds_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    std::uint64_t syncCompletionDebounceNanoseconds_;
    Clock now_;
};

}  // namespace qzble
