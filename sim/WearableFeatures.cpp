#include "sim/WearableFeatures.hpp"

#include "qzble/support/ByteReader.hpp"
#include "sim/WearableFrames.hpp"

namespace qzble::sim {

namespace {
constexpr std::uint8_t kExtended = 0xEA;
constexpr std::uint8_t kFeatureChannel = 0x00;
constexpr std::uint8_t kSchedule = 0x36;
constexpr std::uint8_t kScheduleKey = 0x01;
}  // namespace

std::shared_ptr<WearableFeatures> WearableFeatures::install(
    const std::shared_ptr<VirtualWearable>& wearable) {
    auto features = std::make_shared<WearableFeatures>(Token{});
    const std::weak_ptr<WearableFeatures> weak = features;
    wearable->respondWith(kExtended, kSchedule,
                          [weak](const BLEFrame& frame) -> std::optional<WearableAnswer> {
                              auto self = weak.lock();
                              return self ? self->handleSchedule(frame) : std::nullopt;
                          });
    return features;
}

std::map<std::uint64_t, WearableFeatures::ScheduleItem> WearableFeatures::schedule() const {
    std::lock_guard lock(mutex_);
    return schedule_;
}

Bytes WearableFeatures::scheduleAcknowledgement(std::uint8_t operation) {
    return extendedFrame(kFeatureChannel, kSchedule, Bytes{kScheduleKey, operation});
}

std::optional<WearableAnswer> WearableFeatures::handleSchedule(const BLEFrame& frame) {
    // Payload: key, operation, id (8), time (4), content count (1), content.
    ByteReader reader(frame.payload);
    const auto key = reader.readU8();
    const auto operation = reader.readU8();
    const auto id = reader.readU64();
    const auto time = reader.readU32();
    const auto count = reader.readU8();
    if (key != kScheduleKey || !operation || !id || !time || !count) return std::nullopt;
    const auto content = reader.readUtf8(*count);
    if (!content) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        switch (*operation) {
            case 1:
            case 2:
                schedule_[*id] = ScheduleItem{*time, *content};
                break;
            case 3:
                schedule_.erase(*id);
                break;
            default:
                return std::nullopt;
        }
    }
    return WearableAnswer{{scheduleAcknowledgement(*operation)}, {}};
}

}  // namespace qzble::sim
