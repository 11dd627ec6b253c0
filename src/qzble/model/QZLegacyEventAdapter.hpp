#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/model/AlarmSettings.hpp"
#include "qzble/model/DeviceLangType.hpp"
#include "qzble/model/HealthDataEvent.hpp"
#include "qzble/model/LegacyHealthRecords.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

struct QZBLEDeviceEvent;
struct QZBLEDeviceInfo;
struct QZBLEEvent;

/// The callbacks of a host written against the older callback-style interface. Each may be called
/// from any thread. A callback left empty is skipped.
struct QZLegacyEventHandlers {
    std::function<void(const QZBLEDeviceInfo&)> pairSuccess;
    /// One received frame.
    std::function<void(const Bytes&)> rawNotifyData;
    std::function<void(const QZBLEDeviceEvent&)> deviceSettingsEvent;
    std::function<void()> settingsChanged;
    std::function<void(const std::vector<IndexedAlarmSettings>&)> deviceClockSettingInfo;
    /// The raw language code and the language, absent for a code the library does not know.
    std::function<void(std::int64_t, std::optional<DeviceLangType>)> deviceUpdateLanguage;
    /// The user checksum and the device checksum.
    std::function<void(std::int64_t, std::int64_t)> deviceSyncUserInfoWithUserCRC;
    std::function<void(const std::shared_ptr<HXRealTimeDataModel>&)> realTimeData;
    std::function<void(const std::shared_ptr<HxAllDataModel>&)> deviceOClockData;
    std::function<void(const SleepRecord&)> deviceSleepData;
    std::function<void()> deviceSleepDataReceiveComplete;
    std::function<void()> syncDataReceiveComplete;
    std::function<void(const std::shared_ptr<HXOffLineHeartModel>&)> deviceOneHeartRateData;
    std::function<void(const std::shared_ptr<HXOffLineBloodModel>&)> deviceOneBloodData;
    std::function<void(const std::shared_ptr<HXOffLineOxygenModel>&)> deviceOneOxygenData;
    std::function<void(const std::shared_ptr<HXAllKey>&)> devicePostHealthData;
    std::function<void(const HealthDataEvent&)> healthEvent;
};

/// Reads the library's event streams and calls the matching legacy callbacks. It keeps no state
/// of its own beyond the handlers. Own it by std::shared_ptr: each bound task keeps it alive.
class QZLegacyEventAdapter : public std::enable_shared_from_this<QZLegacyEventAdapter> {
  public:
    explicit QZLegacyEventAdapter(QZLegacyEventHandlers handlers);

    const QZLegacyEventHandlers& handlers() const { return handlers_; }

    /// Starts a task that hands each event of the stream to `handle`, one at a time and in order,
    /// until the stream ends or the task is cancelled. The task never fails.
    async::Task<void> bind(async::AsyncStream<QZBLEEvent> stream);
    async::Task<void> bind(async::AsyncStream<HealthDataEvent> stream);

    void handle(const QZBLEEvent& event) const;
    void handle(const QZBLEDeviceEvent& event) const;
    void handle(const HealthDataEvent& event) const;

  private:
    const QZLegacyEventHandlers handlers_;
};

// The health stream's code is compiled once, in QZLegacyEventAdapter.cpp.
namespace async {
extern template class AsyncStream<HealthDataEvent>;
}  // namespace async

}  // namespace qzble
