#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "sim/VirtualWearable.hpp"

namespace qzble::sim {

/// The settings side of a virtual wearable: it keeps the alarms it is sent and answers the alarm
/// query from them, one alarm frame per kept slot, as a watch does; it acknowledges the sport
/// commands, which wait for an answer; and it can drop its link when a given frame arrives, so
/// tests can make a command sequence fail in the middle. Safe to use from any thread.
class WearableSettings : public std::enable_shared_from_this<WearableSettings> {
  public:
    /// The five bytes of one alarm slot after its index: status (0 off, 1 on, 2 not available),
    /// hour, minute, repeat days, remind later.
    using AlarmSlot = std::array<std::uint8_t, 5>;

    /// Installs the answers on `wearable`; they hold the settings weakly.
    static std::shared_ptr<WearableSettings> install(const std::shared_ptr<VirtualWearable>& wearable);

    std::map<std::uint8_t, AlarmSlot> alarms() const;
    void setAlarm(std::uint8_t index, AlarmSlot slot);

    /// Drops the link right after the `occurrence`-th frame (1-based) with this header and
    /// command has been received, counting from this call. For a frame the settings side does
    /// not answer itself, the wearable's own answer to it (a system query's) is replaced by none.
    void loseLinkOn(std::uint8_t header, std::uint8_t command, std::size_t occurrence = 1);

    /// The alarm answer for one slot: AB 00 09 FF 73 80 index status hour minute repeat later.
    static Bytes alarmFrame(std::uint8_t index, const AlarmSlot& slot);

  private:
    struct Token {};

  public:
    WearableSettings(Token, std::weak_ptr<VirtualWearable> wearable);

  private:
    using Key = std::pair<std::uint8_t, std::uint8_t>;

    std::optional<WearableAnswer> handleAlarm(const BLEFrame& frame);
    /// True when this frame should end the link.
    bool countTowardsLinkLoss(std::uint8_t header, std::uint8_t command);
    void watch(std::uint8_t header, std::uint8_t command, VirtualWearable::Responder answer);

    const std::weak_ptr<VirtualWearable> wearable_;
    mutable std::mutex mutex_;
    std::map<std::uint8_t, AlarmSlot> alarms_;
    std::map<Key, std::size_t> seen_;
    std::map<Key, std::size_t> linkLossAt_;
    std::set<Key> watched_;
};

}  // namespace qzble::sim
