/*
 * Checks how QZLegacyEventAdapter turns typed device, client-wide and health events into calls on
 * a set of legacy callbacks. CallbackLog fills every callback with a lambda that appends one text
 * line under a mutex. Each test then feeds events either directly through handle or through bind
 * on an async stream. After each event the test drains the log with take, so every table row is
 * checked against exactly the ordered lines that row produced. An empty expected list means the
 * event must reach no callback at all.
 */
#include "qzble/model/QZLegacyEventAdapter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/model/QZBLEEvent.hpp"

namespace qzble {
namespace {

using E = QZBLEDeviceEvent;
using H = HealthDataEvent;

/// Records every callback as a line naming it and its arguments.
class CallbackLog {
  public:
    // Every lambda captures this, so the log must outlive any adapter built from these handlers.
    // In the fixture, log is declared before adapter, so it is built first and destroyed last.
    QZLegacyEventHandlers handlers() {
        QZLegacyEventHandlers h;
        h.pairSuccess = [this](const QZBLEDeviceInfo& info) { add("pairSuccess " + info.name); };
        h.rawNotifyData = [this](const Bytes& data) { add("rawNotifyData " + std::to_string(data.size())); };
        h.deviceSettingsEvent = [this](const QZBLEDeviceEvent& event) {
            // Logs the variant alternative index rather than the payload. This lets one line stand
            // for any settings event, and settingsLine rebuilds the same text for the
            // expectations.
            add("deviceSettingsEvent " + std::to_string(event.value.index()));
        };
        h.settingsChanged = [this] { add("settingsChanged"); };
        h.deviceClockSettingInfo = [this](const std::vector<IndexedAlarmSettings>& alarms) {
            add("deviceClockSettingInfo " + std::to_string(alarms.size()));
        };
        h.deviceUpdateLanguage = [this](std::int64_t raw, std::optional<DeviceLangType> language) {
            add("deviceUpdateLanguage " + std::to_string(raw) + (language ? " known" : " unknown"));
        };
        h.deviceSyncUserInfoWithUserCRC = [this](std::int64_t user, std::int64_t device) {
            add("deviceSyncUserInfoWithUserCRC " + std::to_string(user) + " " + std::to_string(device));
        };
        // These generic lambdas dereference record with ->, so the adapter passes records as
        // pointers. The OnHourData check below shows they are shared pointers to the device's own
        // record objects.
        h.realTimeData = [this](const auto& record) { add("realTimeData " + std::to_string(record->step)); };
        h.deviceOClockData = [this](const auto& record) {
            add("deviceOClockData " + std::to_string(record->step));
        };
        h.deviceSleepData = [this](const SleepRecord& record) {
            add("deviceSleepData " + std::to_string(record.durationMinutes));
        };
        h.deviceSleepDataReceiveComplete = [this] { add("deviceSleepDataReceiveComplete"); };
        h.syncDataReceiveComplete = [this] { add("syncDataReceiveComplete"); };
        h.deviceOneHeartRateData = [this](const auto& record) {
            add("deviceOneHeartRateData " + std::to_string(record->heartRate));
        };
        h.deviceOneBloodData = [this](const auto& record) {
            add("deviceOneBloodData " + std::to_string(record->systolic));
        };
        h.deviceOneOxygenData = [this](const auto& record) {
            add("deviceOneOxygenData " + std::to_string(record->oxygen));
        };
        h.devicePostHealthData = [this](const auto& record) {
            add("devicePostHealthData " + std::to_string(record->heartRate));
        };
        h.healthEvent = [this](const HealthDataEvent& event) {
            add("healthEvent " + std::to_string(event.value.index()));
        };
        return h;
    }

    // std::exchange moves the recorded lines out and leaves an empty vector, so consecutive takes
    // split the log into disjoint batches.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

  private:
    // Shares mutex_ with take, so lines added by callbacks running inside a bound task and reads
    // made by the test body use the same lock.
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Builds the line the deviceSettingsEvent lambda writes for this event, so expectations follow the
// variant index without hard-coding it.
std::string settingsLine(const E& event) {
    return "deviceSettingsEvent " + std::to_string(event.value.index());
}

class QZLegacyEventAdapterTest : public ::testing::Test {
  protected:
    CallbackLog log;
    // Held in a shared_ptr because bind is called on it, and one test watches its lifetime through
    // a weak_ptr.
    std::shared_ptr<QZLegacyEventAdapter> adapter = std::make_shared<QZLegacyEventAdapter>(log.handlers());
};

TEST_F(QZLegacyEventAdapterTest, RoutesDeviceEventsToTheirCallbacks) {
    struct Row {
        std::string name;
        E event;
        std::vector<std::string> expected;
    };
    // Two alarms should produce "deviceClockSettingInfo 2" followed by the general settings line.
    // This fixes the order: the dedicated callback runs first, then deviceSettingsEvent.
    const E alarms{E::Alarms{{IndexedAlarmSettings{1, {}}, IndexedAlarmSettings{2, {}}}}};
    const E knownLanguage{E::LanguageChanged{1, DeviceLangType::english}};
    // A raw language of 30 with no known DeviceLangType must still be reported, with the optional
    // empty, giving "deviceUpdateLanguage 30 unknown".
    const E unknownLanguage{E::LanguageChanged{30, std::nullopt}};
    // 0x1234 is 4660 in decimal, hence "4660 7". The checksum and settings-changed rows expect no
    // deviceSettingsEvent line. The user profile, find phone, picture, heartbeat and avatar rows
    // expect no callback at all.
    std::vector<Row> rows = {
        {"alarms", alarms, {"deviceClockSettingInfo 2", settingsLine(alarms)}},
        {"known language", knownLanguage, {"deviceUpdateLanguage 1 known", settingsLine(knownLanguage)}},
        {"unknown language",
         unknownLanguage,
         {"deviceUpdateLanguage 30 unknown", settingsLine(unknownLanguage)}},
        {"settings checksum", E{E::SettingsCRC{0x1234, 7}}, {"deviceSyncUserInfoWithUserCRC 4660 7"}},
        {"settings changed", E{E::SettingsChanged{}}, {"settingsChanged"}},
        {"user profile", E{E::UserInfo{}}, {}},
        {"find phone", E{E::FindPhone{0}}, {}},
        {"take picture", E{E::TakePicture{}}, {}},
        {"heartbeat", E{E::Heartbeat{}}, {}},
        {"avatar request", E{E::AvatarRequest{1}}, {}},
    };
    // Events with no dedicated legacy callback that must still reach deviceSettingsEvent. Each
    // row's name doubles as its single expected line.
    const E settingsOnly[] = {
        E{E::ContactDeleted{"123"}},    E{E::DoNotDisturbTime{}},   E{E::DoNotDisturbMode{}},
        E{E::SleepTimeRange{}},         E{E::SleepSwitches{}},      E{E::PhysicalTraining{}},
        E{E::NotificationSettings{}},   E{E::HeartHealthWarning{}}, E{E::RaiseToWake{true}},
        E{E::HealthReminderSwitches{}},
    };
    for (const auto& event : settingsOnly)
        rows.push_back({settingsLine(event), event, {settingsLine(event)}});

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        adapter->handle(row.event);
        // Taking after every handle means a stray line from one row fails that row, under its
        // SCOPED_TRACE name, and not the next one.
        EXPECT_EQ(log.take(), row.expected);
    }
}

// Only events without a session are routed. Session-scoped device events and raw data,
// device-information updates and scan cancellation must produce nothing.
TEST_F(QZLegacyEventAdapterTest, RoutesOnlyClientWideEvents) {
    QZBLEDeviceInfo info;
    info.name = "Watch";
    const QZBLESessionID session("S1");
    // A single default alarm, so the count in the expected line is 1.
    const E alarms{E::Alarms{{IndexedAlarmSettings{}}}};
    struct Row {
        std::string name;
        QZBLEEvent event;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"pair succeeded", QZBLEEvent::PairSucceeded{info}, {"pairSuccess Watch"}},
        {"raw data", QZBLEEvent::RawDataReceived{{1, 2, 3}}, {"rawNotifyData 3"}},
        {"device event", QZBLEEvent::DeviceEvent{alarms}, {"deviceClockSettingInfo 1", settingsLine(alarms)}},
        {"session device event", QZBLEEvent::SessionDeviceEvent{session, alarms}, {}},
        {"session raw data", QZBLEEvent::SessionRawDataReceived{session, {1}}, {}},
        {"device information", QZBLEEvent::DeviceInfoUpdated{info}, {}},
        {"scan cancelled", QZBLEEvent::ScanCancelled{}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        adapter->handle(row.event);
        EXPECT_EQ(log.take(), row.expected);
    }
}

// Every health event first reaches healthEvent with its variant index, then at most one specific
// callback. Rows with an empty callback stop after healthEvent.
TEST_F(QZLegacyEventAdapterTest, HealthEventsGoToTheGeneralCallbackFirst) {
    auto hour = std::make_shared<HxAllDataModel>();
    hour->step = 11;
    auto realTime = std::make_shared<HXRealTimeDataModel>();
    realTime->step = 22;
    auto oneKey = std::make_shared<HXAllKey>();
    oneKey->heartRate = 70;
    auto heart = std::make_shared<HXOffLineHeartModel>();
    heart->heartRate = 80;
    auto blood = std::make_shared<HXOffLineBloodModel>();
    blood->systolic = 120;
    auto oxygen = std::make_shared<HXOffLineOxygenModel>();
    oxygen->oxygen = 98;
    struct Row {
        std::string name;
        H event;
        std::string callback;  // empty: only the general callback
    };
    // The sleep record's third value is what the deviceSleepData lambda logs as durationMinutes,
    // so it shows up as 45.
    const std::vector<Row> rows = {
        {"hourly", H{H::OnHourData{hour}}, "deviceOClockData 11"},
        {"real time", H{H::RealTimeData{realTime}}, "realTimeData 22"},
        {"one key", H{H::OneKeyResult{oneKey}}, "devicePostHealthData 70"},
        {"sleep record", H{H::SleepRecord{{100, 1, 45}}}, "deviceSleepData 45"},
        {"heart rate", H{H::OneHeartRate{heart}}, "deviceOneHeartRateData 80"},
        {"blood pressure", H{H::OneBloodPressure{blood}}, "deviceOneBloodData 120"},
        {"blood oxygen", H{H::OneBloodOxygen{oxygen}}, "deviceOneOxygenData 98"},
        {"all data complete", H{H::AllDataComplete{}}, "syncDataReceiveComplete"},
        {"sleep data complete", H{H::SleepDataComplete{}}, "deviceSleepDataReceiveComplete"},
        {"sport data", H{H::SportData{hour}}, ""},
        {"sleep frame", H{H::Sleep{std::make_shared<HXSleepDataModel>()}}, ""},
        {"sleep apnea", H{H::SleepApneaRaw{{0xEA}}}, ""},
        {"immunity", H{H::Immunity{1, 2}}, ""},
        {"body temperature", H{H::BodyTemperature{1, "36.5"}}, ""},
        {"pressure", H{H::Pressure{1, 2}}, ""},
        {"respiratory rate", H{H::RespiratoryRate{1, 2}}, ""},
        {"blood sugar", H{H::BloodSugar{1, 5.7}}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        adapter->handle(row.event);
        // The general line is computed from the event's own index, so reordering HealthDataEvent
        // alternatives does not break these rows.
        std::vector<std::string> expected{"healthEvent " + std::to_string(row.event.value.index())};
        if (!row.callback.empty()) expected.push_back(row.callback);
        EXPECT_EQ(log.take(), expected);
    }

    // The record reaches the host as the same shared object, not a copy.
    std::shared_ptr<HxAllDataModel> received;
    // A separate adapter with only deviceOClockData set. The other handlers are empty, and the
    // last test shows that empty handlers are skipped.
    QZLegacyEventHandlers handlers;
    handlers.deviceOClockData = [&](const std::shared_ptr<HxAllDataModel>& record) { received = record; };
    std::make_shared<QZLegacyEventAdapter>(handlers)->handle(H{H::OnHourData{hour}});
    // shared_ptr equality compares the pointers, so this passes only if the very object behind
    // hour was handed over.
    EXPECT_EQ(received, hour);
}

// bind consumes the stream and returns a task. Events must arrive in yield order, and callbacks
// must stop once the stream finishes.
TEST_F(QZLegacyEventAdapterTest, BoundStreamsDeliverInOrderUntilTheyEnd) {
    auto [events, producer] = async::AsyncStream<QZBLEEvent>::makeStream();
    auto task = adapter->bind(std::move(events));
    producer.yield(QZBLEEvent::DeviceEvent{E{E::SettingsCRC{1, 2}}});
    producer.yield(QZBLEEvent::RawDataReceived{{9}});
    producer.yield(QZBLEEvent::DeviceEvent{E{E::SettingsChanged{}}});
    producer.finish();
    // Waiting after finish ensures every yielded event has been delivered before the log is read.
    task.wait();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"deviceSyncUserInfoWithUserCRC 1 2", "rawNotifyData 1",
                                                    "settingsChanged"}));
    // Nothing reaches the callbacks once the stream has ended.
    producer.yield(QZBLEEvent::RawDataReceived{{9}});
    EXPECT_TRUE(log.take().empty());

    auto [health, healthProducer] = async::AsyncStream<HealthDataEvent>::makeStream();
    auto healthTask = adapter->bind(std::move(health));
    healthProducer.yield(H{H::AllDataComplete{}});
    // Ends the stream with an error after one event has already been yielded.
    healthProducer.finish(std::make_exception_ptr(std::runtime_error("link lost")));
    healthTask.value();  // a stream that fails ends the binding without failing the task
    // 15 is AllDataComplete's variant index, as computed in the health test. The event yielded
    // before the failure is still delivered in full.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"healthEvent 15", "syncDataReceiveComplete"}));
}

// The task returned by bind owns a reference to the adapter. Cancelling it must drop that
// reference and also terminate the producer side of the stream.
TEST_F(QZLegacyEventAdapterTest, CancellingTheTaskEndsTheBindingAndReleasesTheAdapter) {
    auto [events, producer] = async::AsyncStream<QZBLEEvent>::makeStream();
    std::weak_ptr<QZLegacyEventAdapter> weak = adapter;
    auto task = adapter->bind(std::move(events));
    // Releases the test's only direct reference, so from here on only the bound task can keep the
    // adapter alive.
    adapter.reset();
    producer.yield(QZBLEEvent::RawDataReceived{{1}});
    EXPECT_FALSE(weak.expired()) << "the bound task keeps the adapter alive";
    task.cancel();
    task.wait();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(producer.isTerminated());
}

// Runs without the fixture, so most handlers are empty and deviceSettingsEvent throws. Delivery
// must go on past both cases.
TEST(QZLegacyEventAdapter, EmptyOrThrowingCallbacksDoNotStopDelivery) {
    std::vector<std::string> seen;
    QZLegacyEventHandlers handlers;
    handlers.deviceSettingsEvent = [](const QZBLEDeviceEvent&) { throw std::runtime_error("host bug"); };
    handlers.settingsChanged = [&] { seen.push_back("settingsChanged"); };
    auto adapter = std::make_shared<QZLegacyEventAdapter>(handlers);
    // Must not throw even though this event's only callback is empty.
    adapter->handle(E{E::SettingsCRC{1, 2}});  // deviceSyncUserInfoWithUserCRC is empty: skipped

    auto [events, producer] = async::AsyncStream<QZBLEEvent>::makeStream();
    auto task = adapter->bind(std::move(events));
    // RaiseToWake routes only to the throwing deviceSettingsEvent. The next event must still be
    // delivered, and task.value() must not rethrow.
    producer.yield(QZBLEEvent::DeviceEvent{E{E::RaiseToWake{true}}});
    producer.yield(QZBLEEvent::DeviceEvent{E{E::SettingsChanged{}}});
    producer.finish();
    task.value();
    // SettingsChanged does not go to deviceSettingsEvent, as the first table shows, so this line
    // is the only one recorded.
    EXPECT_EQ(seen, std::vector<std::string>{"settingsChanged"});
}

}  // namespace
}  // namespace qzble
