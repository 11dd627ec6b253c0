#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/VirtualWearable.hpp"

namespace qzble::sim {

/// The feature side of a virtual wearable: it keeps the schedule items it is sent (created,
/// updated, deleted by id) and acknowledges every schedule frame, which the phone waits for; it
/// keeps the app-market data and the names of uninstalled apps and answers the app-market queries
/// that wait (market data, market type, uninstall). The other feature commands expect no answer
/// and get none. Safe to use from any thread.
class WearableFeatures : public std::enable_shared_from_this<WearableFeatures> {
  public:
    struct ScheduleItem {
        std::uint32_t timeSeconds = 0;
        std::string content;
        friend bool operator==(const ScheduleItem&, const ScheduleItem&) = default;
    };

    /// Installs the answers on `wearable`; they hold the features weakly.
    static std::shared_ptr<WearableFeatures> install(const std::shared_ptr<VirtualWearable>& wearable);

    std::map<std::uint64_t, ScheduleItem> schedule() const;
    /// Every app-market data block received, in order.
    std::vector<Bytes> marketData() const;
    std::vector<std::string> uninstalledApps() const;

    /// The acknowledgement of a schedule frame: EA 00 04 00 36 01 and the operation.
    static Bytes scheduleAcknowledgement(std::uint8_t operation);

  private:
    struct Token {};

  public:
    explicit WearableFeatures(Token) {}

  private:
    std::optional<WearableAnswer> handleSchedule(const BLEFrame& frame);
    std::optional<WearableAnswer> handleMarket(const BLEFrame& frame);
    std::optional<WearableAnswer> handleApps(const BLEFrame& frame);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, ScheduleItem> schedule_;
    std::vector<Bytes> marketData_;
    std::vector<std::string> uninstalled_;
};

}  // namespace qzble::sim
