/*
 * Models what a device sends on its own as a closed set of small payload structs held in one
 * std::variant inside QZBLEDeviceEvent. DialTransferEvent, CustomRingEvent and CameraEvent wrap
 * their own variants in the same pattern: a `value` variant, `is<Case>()` to test the active
 * alternative and `get_if<Case>()` to read it. Every struct defaults equality, so comparing two
 * events compares the alternative first and then each field in turn. QZBLEDeviceEvent's copy,
 * move, destruction and comparison are defined out of line.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qzble/model/AIGCEvent.hpp"
#include "qzble/model/AlarmSettings.hpp"
#include "qzble/model/CallTranslationDeviceEvent.hpp"
#include "qzble/model/ChatGPTEvent.hpp"
#include "qzble/model/DeviceLangType.hpp"
#include "qzble/model/HealthReminderSwitches.hpp"
#include "qzble/model/HealthWarningSettings.hpp"
#include "qzble/model/NotificationSettings.hpp"
#include "qzble/model/QZIslamEvent.hpp"
#include "qzble/model/QZNavigationEvent.hpp"
#include "qzble/model/QZSportDeviceEvent.hpp"
#include "qzble/model/QZWechatReplyEvent.hpp"
#include "qzble/model/QuietHoursSettings.hpp"
#include "qzble/model/TranslateEvent.hpp"

namespace qzble {

/// The user profile as the device reports it.
struct DeviceUserInfo {
    // The fields are held as the device's integers and all default to 0; this type does no
    // conversion or range checking of its own.
    std::int64_t gender = 0;
    std::int64_t age = 0;
    std::int64_t heightCM = 0;
    std::int64_t weightKG = 0;
    std::int64_t stepDistanceCM = 0;
    std::int64_t targetStepThousands = 0;
    std::int64_t distanceUnit = 0;
    std::int64_t temperatureUnit = 0;
    std::int64_t energyUnit = 0;

    friend bool operator==(const DeviceUserInfo&, const DeviceUserInfo&) = default;
};

/// One application installed on the device.
struct QZAppPackageInfo {
    std::string packageName;
    /// A version of a major and a minor number is held as major x 100 + minor.
    std::int64_t version = 0;

    friend bool operator==(const QZAppPackageInfo&, const QZAppPackageInfo&) = default;
};

/// A watch-face transfer notice.
struct DialTransferEvent {
    struct Album {
        std::int64_t type = 0;
        std::int64_t index = 0;
        friend bool operator==(const Album&, const Album&) = default;
    };
    struct Raw {
        std::int64_t index = 0;
        friend bool operator==(const Raw&, const Raw&) = default;
    };

    // A default-constructed event holds an Album with type and index 0, because a variant
    // default-constructs its first alternative.
    std::variant<Album, Raw> value;

    template <class Case>
    bool is() const {
        // Case must name exactly one of the variant's alternatives; std::holds_alternative does
        // not compile for any other type.
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        // The result is null when another case is active. Otherwise it points into `value` and
        // dangles once `value` is reassigned or the event is destroyed, so copy the payload if it
        // must outlive either.
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const DialTransferEvent&, const DialTransferEvent&) = default;
};

/// A ringtone request of the device.
struct CustomRingEvent {
    struct ListRequest {
        std::int64_t num = 0;
        std::int64_t page = 0;
        std::int64_t typeId = 0;
        friend bool operator==(const ListRequest&, const ListRequest&) = default;
    };
    struct PlayOperation {
        std::int64_t typeId = 0;
        std::int64_t operation = 0;
        std::int64_t musicId = 0;
        friend bool operator==(const PlayOperation&, const PlayOperation&) = default;
    };
    struct PaidStateRequest {
        std::int64_t typeId = 0;
        std::int64_t musicId = 0;
        friend bool operator==(const PaidStateRequest&, const PaidStateRequest&) = default;
    };
    struct SetRequest {
        std::int64_t typeId = 0;
        std::int64_t musicId = 0;
        friend bool operator==(const SetRequest&, const SetRequest&) = default;
    };
    struct CurrentSetting {
        std::int64_t typeId = 0;
        std::int64_t musicId = 0;
        friend bool operator==(const CurrentSetting&, const CurrentSetting&) = default;
    };

    // A default-constructed event is a ListRequest with num, page and typeId all 0.
    std::variant<ListRequest, PlayOperation, PaidStateRequest, SetRequest, CurrentSetting> value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const CustomRingEvent&, const CustomRingEvent&) = default;
};

/// A camera request of the device.
struct CameraEvent {
    /// Width and height are -1 when the device sent no size.
    struct Preview {
        bool enabled = false;
        // Because -1 marks a missing size, check for it before using width or height as
        // dimensions.
        std::int64_t width = -1;
        std::int64_t height = -1;
        friend bool operator==(const Preview&, const Preview&) = default;
    };
    struct SwitchCamera {
        // Empty cases carry no data, so any two values of the same empty case compare equal.
        friend bool operator==(const SwitchCamera&, const SwitchCamera&) = default;
    };
    struct Exit {
        friend bool operator==(const Exit&, const Exit&) = default;
    };

    // A default-constructed camera event is a disabled Preview with no size.
    std::variant<Preview, SwitchCamera, Exit> value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const CameraEvent&, const CameraEvent&) = default;
};

/// A notice about the device's socket link.
enum class AliSocketEvent { connect, close, receive };

/// The kind of action the device asked of the phone.
enum class DeviceRequestedAction { avatar, findPhone, cameraControl, healthData, unknown };

/// One thing the device did or asked for on its own.
struct QZBLEDeviceEvent {
    struct FindPhone {
        std::int64_t type = 0;
        friend bool operator==(const FindPhone&, const FindPhone&) = default;
    };
    struct DialTransfer {
        DialTransferEvent event;
        friend bool operator==(const DialTransfer&, const DialTransfer&) = default;
    };
    struct RealtimeHeartRate {
        std::int64_t bpm = 0;
        friend bool operator==(const RealtimeHeartRate&, const RealtimeHeartRate&) = default;
    };
    struct QrCodeSetResult {
        std::int64_t success = 0;
        friend bool operator==(const QrCodeSetResult&, const QrCodeSetResult&) = default;
    };
    struct RequestData {
        std::int64_t type = 0;
        friend bool operator==(const RequestData&, const RequestData&) = default;
    };
    // Inside QZBLEDeviceEvent this nested struct hides the namespace-level enum of the same name,
    // so the member below must spell the enum as qzble::DeviceRequestedAction.
    // NotificationSettings and HealthReminderSwitches below follow the same rule.
    struct DeviceRequestedAction {
        // Defaults to unknown when built without an action.
        qzble::DeviceRequestedAction action = qzble::DeviceRequestedAction::unknown;
        friend bool operator==(const DeviceRequestedAction&, const DeviceRequestedAction&) = default;
    };
    struct HealthDataRequested {
        std::int64_t requestType = 0;
        friend bool operator==(const HealthDataRequested&, const HealthDataRequested&) = default;
    };
    struct Menstrual {
        std::int64_t type = 0;
        std::int64_t crc = 0;
        friend bool operator==(const Menstrual&, const Menstrual&) = default;
    };
    struct Alarms {
        // The list may be empty. Equality compares element by element in order, so the same alarms
        // in a different order compare unequal.
        std::vector<IndexedAlarmSettings> alarms;
        friend bool operator==(const Alarms&, const Alarms&) = default;
    };
    struct ContactDeleted {
        std::string phone;
        friend bool operator==(const ContactDeleted&, const ContactDeleted&) = default;
    };
    struct UserInfo {
        DeviceUserInfo info;
        friend bool operator==(const UserInfo&, const UserInfo&) = default;
    };
    /// The language is absent for codes the library does not know; the raw code is always kept.
    struct LanguageChanged {
        // Two events with the same unrecognised code compare equal, since both hold an absent
        // language; switch on rawValue in that case.
        std::int64_t rawValue = 0;
        std::optional<DeviceLangType> language;
        friend bool operator==(const LanguageChanged&, const LanguageChanged&) = default;
    };
    struct DoNotDisturbTime {
        DoNotDisturbSettings settings;
        friend bool operator==(const DoNotDisturbTime&, const DoNotDisturbTime&) = default;
    };
    struct DoNotDisturbMode {
        bool allDay = false;
        bool sportEnabled = false;
        friend bool operator==(const DoNotDisturbMode&, const DoNotDisturbMode&) = default;
    };
    struct SleepTimeRange {
        SleepTimeRangeModel range;
        friend bool operator==(const SleepTimeRange&, const SleepTimeRange&) = default;
    };
    struct SleepSwitches {
        bool autoOpen = false;
        bool showTime = false;
        bool tracking = false;
        bool chargeRemind = false;
        friend bool operator==(const SleepSwitches&, const SleepSwitches&) = default;
    };
    struct PhysicalTraining {
        PhysicalTrainingSettings settings;
        friend bool operator==(const PhysicalTraining&, const PhysicalTraining&) = default;
    };
    struct NotificationSettings {
        // The qzble:: prefix is needed because the enclosing struct's own name hides the
        // namespace-level type here.
        qzble::NotificationSettings settings;
        friend bool operator==(const NotificationSettings&, const NotificationSettings&) = default;
    };
    struct HeartHealthWarning {
        HeartHealthWarningSettings settings;
        friend bool operator==(const HeartHealthWarning&, const HeartHealthWarning&) = default;
    };
    struct RaiseToWake {
        bool enabled = false;
        friend bool operator==(const RaiseToWake&, const RaiseToWake&) = default;
    };
    struct HealthReminderSwitches {
        // Qualified for the same reason as the settings above: the nested struct's name hides the
        // namespace type.
        qzble::HealthReminderSwitches switches;
        friend bool operator==(const HealthReminderSwitches&, const HealthReminderSwitches&) = default;
    };
    struct ReceiveFileRequest {
        std::string type;
        friend bool operator==(const ReceiveFileRequest&, const ReceiveFileRequest&) = default;
    };
    struct AvailableMemory {
        std::int64_t type = 0;
        // Unsigned and 32 bits wide, so the count can never be negative and tops out at 4294967295
        // KB.
        std::uint32_t kilobytes = 0;
        friend bool operator==(const AvailableMemory&, const AvailableMemory&) = default;
    };
    struct SettingsCRC {
        std::int64_t userCRC = 0;
        std::int64_t deviceCRC = 0;
        friend bool operator==(const SettingsCRC&, const SettingsCRC&) = default;
    };
    struct AvatarRequest {
        std::int64_t deviceCRC = 0;
        friend bool operator==(const AvatarRequest&, const AvatarRequest&) = default;
    };
    struct CallTranslation {
        CallTranslationDeviceEvent event;
        friend bool operator==(const CallTranslation&, const CallTranslation&) = default;
    };
    struct AppPackageNames {
        // The comparison is order-sensitive: the same packages listed in a different order make
        // two events unequal.
        std::vector<QZAppPackageInfo> packages;
        friend bool operator==(const AppPackageNames&, const AppPackageNames&) = default;
    };
    struct LocalMusicList {
        // Names are kept as plain strings; an empty list is a valid value.
        std::vector<std::string> names;
        friend bool operator==(const LocalMusicList&, const LocalMusicList&) = default;
    };
    struct DeviceGallery {
        std::int64_t residueNum = 0;
        std::int64_t imagePosition = 0;
        friend bool operator==(const DeviceGallery&, const DeviceGallery&) = default;
    };
    struct CustomRing {
        CustomRingEvent event;
        friend bool operator==(const CustomRing&, const CustomRing&) = default;
    };
    struct Camera {
        CameraEvent event;
        friend bool operator==(const Camera&, const Camera&) = default;
    };
    struct RecordAudio {
        std::int64_t source = 0;
        std::int64_t state = 0;
        friend bool operator==(const RecordAudio&, const RecordAudio&) = default;
    };
    struct Sport {
        QZSportDeviceEvent event;
        friend bool operator==(const Sport&, const Sport&) = default;
    };
    struct Islam {
        QZIslamEvent event;
        friend bool operator==(const Islam&, const Islam&) = default;
    };
    struct ChatGPT {
        ChatGPTEvent event;
        friend bool operator==(const ChatGPT&, const ChatGPT&) = default;
    };
    struct Aigc {
        AIGCEvent event;
        friend bool operator==(const Aigc&, const Aigc&) = default;
    };
    struct Translate {
        TranslateEvent event;
        friend bool operator==(const Translate&, const Translate&) = default;
    };
    struct TranslateRecording {
        std::int64_t state = 0;
        std::int64_t maxNum = 0;
        friend bool operator==(const TranslateRecording&, const TranslateRecording&) = default;
    };
    struct Navigation {
        QZNavigationEvent event;
        friend bool operator==(const Navigation&, const Navigation&) = default;
    };
    struct AliSocket {
        AliSocketEvent event = AliSocketEvent::connect;
        friend bool operator==(const AliSocket&, const AliSocket&) = default;
    };
    struct WechatReply {
        QZWechatReplyEvent event;
        friend bool operator==(const WechatReply&, const WechatReply&) = default;
    };
    struct TakePicture {
        friend bool operator==(const TakePicture&, const TakePicture&) = default;
    };
    struct Heartbeat {
        // Like the other empty cases, every Heartbeat equals every other Heartbeat.
        friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
    };
    /// Follows every event that reports a setting changed on the device.
    struct SettingsChanged {
        friend bool operator==(const SettingsChanged&, const SettingsChanged&) = default;
    };

    using Value =
        std::variant<FindPhone, DialTransfer, RealtimeHeartRate, QrCodeSetResult, RequestData,
                     DeviceRequestedAction, HealthDataRequested, Menstrual, Alarms, ContactDeleted, UserInfo,
                     LanguageChanged, DoNotDisturbTime, DoNotDisturbMode, SleepTimeRange, SleepSwitches,
                     PhysicalTraining, NotificationSettings, HeartHealthWarning, RaiseToWake,
                     HealthReminderSwitches, ReceiveFileRequest, AvailableMemory, SettingsCRC, AvatarRequest,
                     CallTranslation, AppPackageNames, LocalMusicList, DeviceGallery, CustomRing, Camera,
                     RecordAudio, Sport, Islam, ChatGPT, Aigc, Translate, TranslateRecording, Navigation,
                     AliSocket, WechatReply, TakePicture, Heartbeat, SettingsChanged>;
    // Because the struct declares only the converting, copy and move constructors, it has no
    // default constructor, so every QZBLEDeviceEvent holds a case chosen when it is built. Each
    // alternative type appears once in the list, which is what lets is and get_if name a case by
    // its type.
    Value value;

    /// From one case: `QZBLEDeviceEvent event = QZBLEDeviceEvent::TakePicture{};`.
    // clang-format off
    template <class Case>
        requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::remove_cvref_t<Case>, Value>) &&
                 (!std::is_same_v<std::remove_cvref_t<Case>, QZBLEDeviceEvent>)
    QZBLEDeviceEvent(Case&& event) : value(std::forward<Case>(event)) {}
    // clang-format on

    template <class Case>
    bool is() const {
        // This has the same rule as the smaller events: Case must be one of Value's alternatives
        // or the call does not compile.
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    // Copying, moving, destroying and comparing the variant is compiled once, in the .cpp, rather
    // than in every file that handles the type.
    QZBLEDeviceEvent(const QZBLEDeviceEvent&);
    // Declaring the move noexcept lets std::vector and similar containers move events when they
    // grow instead of copying them; a payload move that threw would end the program.
    QZBLEDeviceEvent(QZBLEDeviceEvent&&) noexcept;
    QZBLEDeviceEvent& operator=(const QZBLEDeviceEvent&);
    QZBLEDeviceEvent& operator=(QZBLEDeviceEvent&&) noexcept;
    ~QZBLEDeviceEvent();

    // Defined to compare the variants, whose active index is checked before any payload, so
    // FindPhone{1} and RealtimeHeartRate{1} differ even though both hold the value 1.
    friend bool operator==(const QZBLEDeviceEvent&, const QZBLEDeviceEvent&);
};

}  // namespace qzble
