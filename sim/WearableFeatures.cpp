/*
 * Answers the wearable's feature requests. install registers three responders: schedule frames (EA
 * 36), app-market frames (AB C9) and app frames (EA 13). Each holds the features weakly and gives
 * no answer once they are gone. Each handler parses the payload, records what it keeps under the
 * mutex, and returns the frame to send, built after the lock is released; the accessors return
 * copies.
 */
#include "sim/WearableFeatures.hpp"

#include "qzble/support/ByteReader.hpp"
#include "sim/WearableFrames.hpp"

namespace qzble::sim {

namespace {
constexpr std::uint8_t kExtended = 0xEA;
// The channel byte of the extended answer frames.
constexpr std::uint8_t kFeatureChannel = 0x00;
constexpr std::uint8_t kSchedule = 0x36;
constexpr std::uint8_t kScheduleKey = 0x01;
constexpr std::uint8_t kStandard = 0xAB;
constexpr std::uint8_t kMarket = 0xC9;
constexpr std::uint8_t kMarketData = 0x02;
constexpr std::uint8_t kMarketType = 0x03;
constexpr std::uint8_t kApps = 0x13;
constexpr std::uint8_t kUninstall = 0x02;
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
    wearable->respondWith(kStandard, kMarket, [weak](const BLEFrame& frame) -> std::optional<WearableAnswer> {
        auto self = weak.lock();
        return self ? self->handleMarket(frame) : std::nullopt;
    });
    wearable->respondWith(kExtended, kApps, [weak](const BLEFrame& frame) -> std::optional<WearableAnswer> {
        auto self = weak.lock();
        return self ? self->handleApps(frame) : std::nullopt;
    });
    return features;
}

std::vector<Bytes> WearableFeatures::marketData() const {
    std::lock_guard lock(mutex_);
    return marketData_;
}

std::vector<std::string> WearableFeatures::uninstalledApps() const {
    std::lock_guard lock(mutex_);
    return uninstalled_;
}

std::optional<WearableAnswer> WearableFeatures::handleMarket(const BLEFrame& frame) {
    // Payload: kind, then the kind's bytes. Support type and install expect no answer.
    ByteReader reader(frame.payload);
    const auto kind = reader.readU8();
    // An empty payload leaves `kind` empty, which matches no kind, so it gets no answer. Market
    // data after the kind byte is recorded whole and acknowledged with kind 2 and status 0. A
    // market type query is answered with kind 3 and 1.
    if (kind == kMarketData) {
        const auto data = reader.readRest();
        {
            std::lock_guard lock(mutex_);
            marketData_.emplace_back(data.begin(), data.end());
        }
        return WearableAnswer{{standardFrame(kMarket, Bytes{kMarketData, 0x00})}, {}};
    }
    if (kind == kMarketType) return WearableAnswer{{standardFrame(kMarket, Bytes{kMarketType, 0x01})}, {}};
    return std::nullopt;
}

std::optional<WearableAnswer> WearableFeatures::handleApps(const BLEFrame& frame) {
    ByteReader reader(frame.payload);
    if (reader.readU8() != kUninstall) return std::nullopt;  // the app list is not asked to wait
    auto name = reader.readUtf8(reader.remaining());
    {
        std::lock_guard lock(mutex_);
        // A name that cannot be read is recorded as an empty string, so each uninstall still adds
        // one entry and gets its answer.
        uninstalled_.push_back(name.value_or(""));
    }
    return WearableAnswer{{extendedFrame(kFeatureChannel, kApps, Bytes{kUninstall, 0x00})}, {}};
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
    // These tests check that each field was read, not that it is non-zero. A zero id or time is
    // accepted; only a short payload or a key other than 1 gets no answer.
    if (key != kScheduleKey || !operation || !id || !time || !count) return std::nullopt;
    const auto content = reader.readUtf8(*count);
    if (!content) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        // Create (1) and update (2) both store the item under its id, replacing any earlier one.
        // Delete (3) removes it and is acknowledged even when no item had that id. Any other
        // operation changes nothing and gets no answer.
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
