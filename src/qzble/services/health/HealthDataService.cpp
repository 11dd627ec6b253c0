#include "qzble/services/health/HealthDataService.hpp"

#include <utility>

#include "qzble/async/Task.hpp"

namespace qzble {

HealthDataService::HealthDataService(std::shared_ptr<BLECommandExecutor> executor,
                                     async::AsyncStream<Bytes> rawDataStream,
                                     std::uint64_t syncCompletionDebounceNanoseconds, Clock now)
    : executor_(std::move(executor)),
      syncCompletionDebounceNanoseconds_(syncCompletionDebounceNanoseconds),
      now_(std::move(now)) {
    auto frames = std::make_shared<async::AsyncStream<Bytes>>(std::move(rawDataStream));
    async::Task<void>([frames] {
        try {
            while (frames->next()) {
            }
        } catch (...) {
        }
    });
}

}  // namespace qzble
