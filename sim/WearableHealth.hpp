#pragma once

// The virtual wearable's health store: the records it keeps and its answers to the phone's health
// requests.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qzble/support/Bytes.hpp"

namespace qzble::sim {

class VirtualWearable;

/// A device date-time: year - 2000, month, day, hour, minute, in the watch's local time.
struct WearableDateTime {
    std::uint8_t year = 24;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;

    friend auto operator<=>(const WearableDateTime&, const WearableDateTime&) = default;
};

/// Health frames as a watch sends them.
struct HealthFrames {
    /// AB .. 51 11: a stored heart rate.
    static Bytes storedHeartRate(WearableDateTime at, std::uint8_t bpm);
    /// AB .. 51 12: a stored blood-oxygen value.
    static Bytes storedBloodOxygen(WearableDateTime at, std::uint8_t percent);
    /// AB .. 51 20: an hourly summary (the minute of `at` is not sent).
    static Bytes storedHourlySummary(WearableDateTime at, std::uint32_t steps, std::uint32_t calories,
                                     std::uint8_t heartRate);
    /// AB .. 52: one sleep segment.
    static Bytes sleepSegment(WearableDateTime at, std::uint8_t type, std::uint16_t minutes);
    /// AB .. 32: a one-key result without time (heart rate, blood oxygen, blood pressure).
    static Bytes oneKeyValues(std::uint8_t heartRate, std::uint8_t oxygen, std::uint8_t systolic,
                              std::uint8_t diastolic);
};

/// True for the sleep-data request (AB 00 07 FF 52 80 Y M D): its length byte counts one byte more
/// than follow it, and the device takes the write whole all the same.
bool isWholeHealthRequest(ByteView write);

/// What a watch has stored, answering the health requests as a device does: the on-hour request
/// (AB .. 51) sends every stored record from the requested start on, the sleep request (AB .. 52)
/// every sleep segment from the requested day on, the one-key measurement (AB .. 32) its result.
/// The other health commands are recorded by the wearable and not answered. Safe to use from any
/// thread; the answers go out as soon as the request is reassembled.
class WearableHealth {
  public:
    /// Installs the health answers on `wearable` (replacing earlier ones) and returns the store.
    static std::shared_ptr<WearableHealth> install(VirtualWearable& wearable);

    /// Keeps a record frame that the on-hour request answers with, stamped `at`.
    void storeRecord(WearableDateTime at, Bytes frame);
    /// Keeps a sleep frame that the sleep request answers with, stamped `at`.
    void storeSleep(WearableDateTime at, Bytes frame);
    void setOneKeyResult(Bytes frame);

  private:
    struct State;
    explicit WearableHealth(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace qzble::sim
