/*
 * Forwards the library's typed event streams to the older set of per-kind callbacks. bind wraps a
 * stream in a task through pump, which pulls events one by one and passes each to the matching
 * handle overload. The QZBLEEvent overload unwraps device events and hands them to the
 * QZBLEDeviceEvent overload. The only state is the immutable handler set. Each bound task holds
 * the adapter through shared_from_this, so the adapter must already be owned by a shared_ptr when
 * bind is called.
 */
#include "qzble/model/QZLegacyEventAdapter.hpp"

#include <utility>

#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/model/QZBLEEvent.hpp"

namespace qzble {

// Explicit instantiation matching the extern declaration in the header, so the health stream's
// template code is emitted in this translation unit only.
template class async::AsyncStream<HealthDataEvent>;

namespace {

// Skips callbacks the host left empty, so an unset std::function is never invoked.
template <class Callback, class... Args>
void call(const Callback& callback, Args&&... args) {
    if (callback) callback(std::forward<Args>(args)...);
}

/// Drains `stream` into `deliver` until it ends. A stream that ends with an error just ends the
/// binding, and a callback that throws loses only its own event.
template <class Event, class Deliver>
async::Task<void> pump(async::AsyncStream<Event> stream, Deliver deliver) {
    // The task body must be copyable; the stream itself is move-only.
    auto source = std::make_shared<async::AsyncStream<Event>>(std::move(stream));
    return async::Task<void>([source, deliver = std::move(deliver)] {
        for (;;) {
            std::optional<Event> event;
            try {
                event = source->next();
            } catch (...) {
                return;
            }
            if (!event) return;
            try {
                deliver(*event);
            } catch (...) {
            }
        }
    });
}

}  // namespace

QZLegacyEventAdapter::QZLegacyEventAdapter(QZLegacyEventHandlers handlers) : handlers_(std::move(handlers)) {}

// shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the adapter yet.
async::Task<void> QZLegacyEventAdapter::bind(async::AsyncStream<QZBLEEvent> stream) {
    return pump(std::move(stream),
                [self = shared_from_this()](const QZBLEEvent& event) { self->handle(event); });
}

async::Task<void> QZLegacyEventAdapter::bind(async::AsyncStream<HealthDataEvent> stream) {
    return pump(std::move(stream),
                [self = shared_from_this()](const HealthDataEvent& event) { self->handle(event); });
}

void QZLegacyEventAdapter::handle(const QZBLEEvent& event) const {
    using E = QZBLEEvent;
    // Only pairing, raw frames and wrapped device events reach callbacks; every other case falls
    // through with no call.
    if (const auto* paired = event.get_if<E::PairSucceeded>()) {
        call(handlers_.pairSuccess, paired->info);
    } else if (const auto* raw = event.get_if<E::RawDataReceived>()) {
        call(handlers_.rawNotifyData, raw->data);
    } else if (const auto* device = event.get_if<E::DeviceEvent>()) {
        handle(device->event);
    }
    // Session-scoped cases are left to hosts that read the streams themselves.
}

void QZLegacyEventAdapter::handle(const QZBLEDeviceEvent& event) const {
    using E = QZBLEDeviceEvent;
    // Alarms and language changes reach their own callback and then the generic settings callback.
    // The other listed settings reach only the generic one, while SettingsCRC and SettingsChanged
    // skip it.
    if (const auto* alarms = event.get_if<E::Alarms>()) {
        call(handlers_.deviceClockSettingInfo, alarms->alarms);
        call(handlers_.deviceSettingsEvent, event);
    } else if (const auto* language = event.get_if<E::LanguageChanged>()) {
        call(handlers_.deviceUpdateLanguage, language->rawValue, language->language);
        call(handlers_.deviceSettingsEvent, event);
    } else if (event.is<E::ContactDeleted>() || event.is<E::DoNotDisturbTime>() ||
               event.is<E::DoNotDisturbMode>() || event.is<E::SleepTimeRange>() ||
               event.is<E::SleepSwitches>() || event.is<E::PhysicalTraining>() ||
               event.is<E::NotificationSettings>() || event.is<E::HeartHealthWarning>() ||
               event.is<E::RaiseToWake>() || event.is<E::HealthReminderSwitches>()) {
        call(handlers_.deviceSettingsEvent, event);
    } else if (const auto* crc = event.get_if<E::SettingsCRC>()) {
        call(handlers_.deviceSyncUserInfoWithUserCRC, crc->userCRC, crc->deviceCRC);
    } else if (event.is<E::SettingsChanged>()) {
        call(handlers_.settingsChanged);
    }
}

void QZLegacyEventAdapter::handle(const HealthDataEvent& event) const {
    using H = HealthDataEvent;
    // healthEvent receives every health event before the per-kind callback, so a host with both
    // set sees each record twice.
    call(handlers_.healthEvent, event);
    if (const auto* hour = event.get_if<H::OnHourData>()) {
        call(handlers_.deviceOClockData, hour->record);
    } else if (const auto* realTime = event.get_if<H::RealTimeData>()) {
        call(handlers_.realTimeData, realTime->record);
    } else if (const auto* oneKey = event.get_if<H::OneKeyResult>()) {
        call(handlers_.devicePostHealthData, oneKey->record);
    } else if (const auto* sleep = event.get_if<H::SleepRecord>()) {
        call(handlers_.deviceSleepData, sleep->record);
    } else if (const auto* heart = event.get_if<H::OneHeartRate>()) {
        call(handlers_.deviceOneHeartRateData, heart->record);
    } else if (const auto* blood = event.get_if<H::OneBloodPressure>()) {
        call(handlers_.deviceOneBloodData, blood->record);
    } else if (const auto* oxygen = event.get_if<H::OneBloodOxygen>()) {
        call(handlers_.deviceOneOxygenData, oxygen->record);
    } else if (event.is<H::AllDataComplete>()) {
        call(handlers_.syncDataReceiveComplete);
    } else if (event.is<H::SleepDataComplete>()) {
        call(handlers_.deviceSleepDataReceiveComplete);
    }
}

}  // namespace qzble
