/*
 * Keeps the alarm slots a phone sends and answers the alarm query from them. It acknowledges three
 * sport commands and can drop the link on a chosen frame. `install` puts these responders on the
 * wearable through `watch`, which wraps every responder so each incoming frame is first counted
 * per header and command. `loseLinkOn` sets a target count for a key, and `countTowardsLinkLoss`
 * checks each frame against it. Alarm slots, counts, targets and the watched keys all sit under
 * one mutex, which is never held while calling into the wearable.
 */
#include "sim/WearableSettings.hpp"

namespace qzble::sim {

namespace {

constexpr std::uint8_t kStandard = 0xAB;
constexpr std::uint8_t kAlarm = 0x73;
constexpr std::uint8_t kAlarmQuery = 0x02;
constexpr std::uint8_t kAnswerMarker = 0x80;
// Sport commands: session state, switch response, running figures.
constexpr std::uint8_t kSportCommands[] = {0xE1, 0xE9, 0xEA};

// Six bytes: too short to read as a device event, as a plain acknowledgement should be.
Bytes acknowledgement(std::uint8_t command) {
    return standardFrame(command, Bytes{kAnswerMarker});
}

}  // namespace

std::shared_ptr<WearableSettings> WearableSettings::install(
    const std::shared_ptr<VirtualWearable>& wearable) {
    auto settings = std::make_shared<WearableSettings>(Token{}, wearable);
    const std::weak_ptr<WearableSettings> weak = settings;
    // Captures the settings weakly, so the wearable does not keep them alive; once they are gone,
    // the alarm command gets no answer.
    settings->watch(kStandard, kAlarm, [weak](const BLEFrame& frame) -> std::optional<WearableAnswer> {
        auto self = weak.lock();
        return self ? self->handleAlarm(frame) : std::nullopt;
    });
    for (auto command : kSportCommands) {
        // Every sport frame is acknowledged with its own command byte, whatever its payload.
        settings->watch(kStandard, command, [command](const BLEFrame&) -> std::optional<WearableAnswer> {
            return WearableAnswer{{acknowledgement(command)}, {}};
        });
    }
    return settings;
}

WearableSettings::WearableSettings(Token, std::weak_ptr<VirtualWearable> wearable)
    : wearable_(std::move(wearable)) {}

Bytes WearableSettings::alarmFrame(std::uint8_t index, const AlarmSlot& slot) {
    return standardFrame(kAlarm, Bytes{kAnswerMarker, index, slot[0], slot[1], slot[2], slot[3], slot[4]});
}

std::map<std::uint8_t, WearableSettings::AlarmSlot> WearableSettings::alarms() const {
    std::lock_guard lock(mutex_);
    return alarms_;
}

void WearableSettings::setAlarm(std::uint8_t index, AlarmSlot slot) {
    std::lock_guard lock(mutex_);
    alarms_[index] = slot;
}

void WearableSettings::loseLinkOn(std::uint8_t header, std::uint8_t command, std::size_t occurrence) {
    {
        std::lock_guard lock(mutex_);
        // The target counts on from what has been seen so far. For example, with 3 frames already
        // seen and `occurrence` 2, the target is 5: the 4th frame passes and the 5th drops the
        // link.
        linkLossAt_[{header, command}] = seen_[{header, command}] + occurrence;
        // A key that is already watched is counted by its existing wrapper; adding a second
        // responder here would replace the real answer.
        if (watched_.contains({header, command})) return;
    }
    // A frame nobody answers yet: watch it without answering.
    watch(header, command, [](const BLEFrame&) { return std::nullopt; });
}

void WearableSettings::watch(std::uint8_t header, std::uint8_t command, VirtualWearable::Responder answer) {
    auto wearable = wearable_.lock();
    // Without a live wearable nothing is installed, and the key is not marked as watched either.
    if (!wearable) return;
    {
        std::lock_guard lock(mutex_);
        watched_.insert({header, command});
    }
    wearable->respondWith(header, command,
                          [weak = weak_from_this(), header, command, answer = std::move(answer)](
                              const BLEFrame& frame) -> std::optional<WearableAnswer> {
                              auto self = weak.lock();
                              // With the settings gone, frames are answered but no longer counted.
                              if (!self) return answer(frame);
                              // The frame that hits the target disconnects the link and gets no
                              // answer, in place of the normal one.
                              if (self->countTowardsLinkLoss(header, command)) {
                                  if (auto device = self->wearable_.lock())
                                      device->peripheral()->disconnect();
                                  return std::nullopt;
                              }
                              return answer(frame);
                          });
}

bool WearableSettings::countTowardsLinkLoss(std::uint8_t header, std::uint8_t command) {
    std::lock_guard lock(mutex_);
    // The count rises for every frame, including the one that ends the link. The target is erased
    // after it fires, so it fires once.
    const auto count = ++seen_[{header, command}];
    auto it = linkLossAt_.find({header, command});
    if (it == linkLossAt_.end() || it->second != count) return false;
    linkLossAt_.erase(it);
    return true;
}

std::optional<WearableAnswer> WearableSettings::handleAlarm(const BLEFrame& frame) {
    const auto& p = frame.payload;
    if (!p.empty() && p[0] == kAlarmQuery) {
        // Takes a copy under the lock, so the frames are built without holding the mutex. The map
        // is ordered, so frames come out in ascending slot index.
        const auto kept = alarms();
        WearableAnswer answer;
        for (const auto& [index, slot] : kept) answer.frames.push_back(alarmFrame(index, slot));
        // A watch without alarms still answers, with an empty list.
        if (answer.frames.empty()) answer.frames.push_back(acknowledgement(kAlarm));
        return answer;
    }
    // A setter: 80 index status hour minute repeat later. Shorter frames are ignored.
    if (p.size() >= 7 && p[0] == kAnswerMarker) setAlarm(p[1], AlarmSlot{p[2], p[3], p[4], p[5], p[6]});
    return std::nullopt;
}

}  // namespace qzble::sim
