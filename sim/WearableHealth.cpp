/*
 * Lets a virtual wearable answer health-data queries from records stored beforehand. HealthFrames
 * builds each record's frame, and storeRecord and storeSleep file it with its time in a State
 * shared with the responders for commands 51, 52 and 32. The 51 and 52 queries answer with every
 * stored frame stamped at or after the date they ask for; the 32 query answers with the last
 * one-key frame set. Each store and each answer takes the state's mutex.
 */
#include "sim/WearableHealth.hpp"

#include <mutex>
#include <utility>

#include "qzble/link/BLEFrame.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableFrames.hpp"

namespace qzble::sim {

namespace {

constexpr std::uint8_t kStandard = 0xAB;

// Lays out the head bytes, then year, month, day and hour, and adds the minute only when asked;
// the hourly summaries leave it out.
Bytes withDate(std::initializer_list<std::uint8_t> head, WearableDateTime at, bool withMinute) {
    Bytes payload(head);
    payload.insert(payload.end(), {at.year, at.month, at.day, at.hour});
    if (withMinute) payload.push_back(at.minute);
    return payload;
}

// Pairs a prebuilt frame with the time that queries compare against; the frame itself is not
// parsed again.
struct Stamped {
    WearableDateTime at;
    Bytes frame;
};

}  // namespace

// Matches only a nine-byte write starting AB 00 07 FF 52, the shape of the sleep request. Length 7
// is a five-byte payload plus the channel and command bytes.
bool isWholeHealthRequest(ByteView write) {
    return write.size() == 9 && write[0] == kStandard && write[1] == 0x00 && write[2] == 0x07 &&
           write[3] == 0xFF && write[4] == 0x52;
}

// The payload is 11 Y M D h m bpm, sent under command 51.
Bytes HealthFrames::storedHeartRate(WearableDateTime at, std::uint8_t bpm) {
    Bytes payload = withDate({0x11}, at, true);
    payload.push_back(bpm);
    return standardFrame(0x51, payload);
}

Bytes HealthFrames::storedBloodOxygen(WearableDateTime at, std::uint8_t percent) {
    Bytes payload = withDate({0x12}, at, true);
    payload.push_back(percent);
    return standardFrame(0x51, payload);
}

Bytes HealthFrames::storedHourlySummary(WearableDateTime at, std::uint32_t steps, std::uint32_t calories,
                                        std::uint8_t heartRate) {
    // Steps and calories as 24-bit big-endian, the heart rate, three reserved bytes: one insert, so
    // that GCC's -O3 flow analysis has no loop of growing inserts to misjudge.
    const auto byte = [](std::uint32_t value, int shift) {
        return static_cast<std::uint8_t>(value >> shift);
    };
    Bytes payload = withDate({0x20}, at, false);
    // Each value is cut into three bytes by shifts of 16, 8 and 0: 70000 steps, which is 0x011170,
    // becomes 01 11 70.
    payload.insert(payload.end(), {byte(steps, 16), byte(steps, 8), byte(steps, 0), byte(calories, 16),
                                   byte(calories, 8), byte(calories, 0), heartRate, 0, 0, 0});
    return standardFrame(0x51, payload);
}

Bytes HealthFrames::sleepSegment(WearableDateTime at, std::uint8_t type, std::uint16_t minutes) {
    Bytes payload = withDate({0x80}, at, true);
    // The duration goes high byte first: 90 minutes becomes 00 5A.
    payload.insert(payload.end(),
                   {type, static_cast<std::uint8_t>(minutes >> 8), static_cast<std::uint8_t>(minutes)});
    return standardFrame(0x52, payload);
}

Bytes HealthFrames::oneKeyValues(std::uint8_t heartRate, std::uint8_t oxygen, std::uint8_t systolic,
                                 std::uint8_t diastolic) {
    return standardFrame(0x32, Bytes{0x80, heartRate, oxygen, systolic, diastolic});
}

struct WearableHealth::State {
    std::mutex mutex;
    std::vector<Stamped> records;
    std::vector<Stamped> sleep;
    std::optional<Bytes> oneKey;

    /// Every frame stamped at or after `from`, in the order stored.
    std::vector<Bytes> since(const std::vector<Stamped>& list, WearableDateTime from) {
        std::vector<Bytes> out;
        for (const auto& item : list)
            if (item.at >= from) out.push_back(item.frame);
        return out;
    }
};

// The responders capture the state rather than the returned object, so records stored through it
// later show up in the next answers.
std::shared_ptr<WearableHealth> WearableHealth::install(VirtualWearable& wearable) {
    auto state = std::make_shared<State>();
    // The on-hour request: AB 00 0E FF 51 80 00, then the start Y M D h m (and the end).
    wearable.respondWith(kStandard, 0x51, [state](const BLEFrame& request) -> std::optional<WearableAnswer> {
        const Bytes& r = request.rawData;
        // Requests shorter than twelve bytes get no answer. Only the start time at bytes 7 to 11
        // filters the records; any end time after it is not read.
        if (r.size() < 12) return std::nullopt;
        std::lock_guard lock(state->mutex);
        return WearableAnswer{state->since(state->records, {r[7], r[8], r[9], r[10], r[11]})};
    });
    // The sleep request: AB 00 07 FF 52 80 Y M D.
    wearable.respondWith(kStandard, 0x52, [state](const BLEFrame& request) -> std::optional<WearableAnswer> {
        const Bytes& r = request.rawData;
        if (r.size() < 9) return std::nullopt;
        std::lock_guard lock(state->mutex);
        // The hour and minute are set to zero, so every segment stamped from that day onward is
        // returned.
        return WearableAnswer{state->since(state->sleep, {r[6], r[7], r[8], 0, 0})};
    });
    wearable.respondWith(kStandard, 0x32, [state](const BLEFrame&) -> std::optional<WearableAnswer> {
        std::lock_guard lock(state->mutex);
        // Until a result is set, the one-key request gets no answer.
        if (!state->oneKey) return std::nullopt;
        return WearableAnswer{{*state->oneKey}};
    });
    return std::shared_ptr<WearableHealth>(new WearableHealth(state));
}

void WearableHealth::storeRecord(WearableDateTime at, Bytes frame) {
    std::lock_guard lock(state_->mutex);
    state_->records.push_back({at, std::move(frame)});
}

void WearableHealth::storeSleep(WearableDateTime at, Bytes frame) {
    std::lock_guard lock(state_->mutex);
    state_->sleep.push_back({at, std::move(frame)});
}

void WearableHealth::setOneKeyResult(Bytes frame) {
    std::lock_guard lock(state_->mutex);
    // Each call replaces the previous frame; later one-key requests all get the same frame.
    state_->oneKey = std::move(frame);
}

}  // namespace qzble::sim
