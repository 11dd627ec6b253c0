/*
 * Decodes one received frame into device events. `parse` tries the short dial-acknowledgement
 * frames first. It then requires frame::kMinimumLength and dispatches on the header byte to the
 * standard or the extended command table, where the command byte picks a decoder that reads fixed
 * offsets through ByteReader. Each field read is an optional, and a decoder returns nothing when a
 * field it requires is empty. Some extended commands hand the whole frame to a feature's
 * parseResponse and keep only its first event. `parseEvents` wraps `parse`, appending
 * SettingsChanged after setting reports and extra request events for three standard commands.
 */
#include "qzble/session/DeviceEventParser.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "qzble/features/aigc/AIGCCommandBuilder.hpp"
#include "qzble/features/calltranslation/CallTranslationResponseParser.hpp"
#include "qzble/features/chatgpt/ChatGPTCommandBuilder.hpp"
#include "qzble/features/islam/IslamCommandBuilder.hpp"
#include "qzble/features/navigation/NavigationCommandBuilder.hpp"
#include "qzble/features/record/RecordCommandBuilder.hpp"
#include "qzble/features/translate/VQTranslateCommandBuilder.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

using E = QZBLEDeviceEvent;
using MaybeEvent = std::optional<E>;

// First-byte markers of the two short dial acknowledgements; they are checked before any length or
// header rule.
constexpr std::uint8_t kRawDialAck = 0xB0;
constexpr std::uint8_t kAlbumDialAck = 0xAD;
/// The version of a package whose version text cannot be read.
constexpr std::int64_t kDefaultPackageVersion = 101;

/// The event holding `payload`, or nothing when a field of it did not arrive.
template <class Case>
MaybeEvent eventOf(std::optional<Case> payload) {
    if (!payload) return std::nullopt;
    return E{std::move(*payload)};
}

/// The same for a case that wraps a feature's own event type (`Outer{{inner}}`).
template <class Outer, class Inner>
MaybeEvent nestedEventOf(std::optional<Inner> inner) {
    if (!inner) return std::nullopt;
    return E{Outer{{std::move(*inner)}}};
}

// ---- short watch-face frames ------------------------------------------------------------------

/// The decimal texts of two numbers joined and read as one number (12 and 3 give 123).
std::int64_t joinedDecimal(std::int64_t high, std::int64_t low) {
    // The scale grows to the first power of ten above low. For 12 and 45 the scale becomes 100,
    // giving 1245; a low of 0 keeps the scale at 10, so 12 and 0 give 120.
    std::int64_t scale = 10;
    while (low >= scale) scale *= 10;
    return high * scale + low;
}

MaybeEvent parseShortFrame(const ByteReader& f) {
    if (f.byteIs(0, kRawDialAck)) {
        // The raw acknowledgement carries a BE16 value at b2; b1 is not read.
        return nestedEventOf<E::DialTransfer>(makeIfAll<DialTransferEvent::Raw>(f.be16At(2)));
    }
    if (f.byteIs(0, kAlbumDialAck)) {
        // Album acknowledgement: b2 and b3 are required and joined as decimal text. b5 is an
        // optional type that defaults to 0. b4 is not read.
        const auto high = f.u8At(2), low = f.u8At(3);
        if (!high || !low) return std::nullopt;
        const std::int64_t type = f.u8At(5).value_or(0);
        return E{E::DialTransfer{{DialTransferEvent::Album{type, joinedDecimal(*high, *low)}}}};
    }
    return std::nullopt;
}

// ---- standard frames --------------------------------------------------------------------------

MaybeEvent parseAlarm(const ByteReader& f) {
    const auto index = f.u8At(6), status = f.u8At(7), hour = f.u8At(8), minute = f.u8At(9),
               repeat = f.u8At(10), later = f.u8At(11);
    // All six bytes b6 to b11 must be present, so a short frame gives no alarm rather than a
    // partial one.
    if (!index || !status || !hour || !minute || !repeat || !later) return std::nullopt;
    // The status is 1 for an enabled alarm, 2 for a slot that is not available.
    const AlarmSettings settings{
        .enabled = *status == 1,
        .hour = *hour,
        .minute = *minute,
        .repeatDay = *repeat,
        .available = *status != 2,
        .laterEnabled = *later == 1,
    };
    // One alarm per frame, wrapped as a one-entry list together with its slot index.
    return E{E::Alarms{{IndexedAlarmSettings{*index, settings}}}};
}

MaybeEvent parseUserInfo(const ByteReader& f) {
    const auto step = f.u8At(6), age = f.u8At(7), height = f.u8At(8), weight = f.u8At(9),
               distance = f.u8At(10), target = f.u8At(11), temperature = f.u8At(12), energy = f.u8At(13),
               gender = f.u8At(14);
    // Every byte from b6 to b14 is required. The wire order differs from the struct: step distance
    // comes first and gender last.
    if (!step || !age || !height || !weight || !distance || !target || !temperature || !energy || !gender) {
        return std::nullopt;
    }
    return E{E::UserInfo{DeviceUserInfo{
        .gender = *gender,
        .age = *age,
        .heightCM = *height,
        .weightKG = *weight,
        .stepDistanceCM = *step,
        .targetStepThousands = *target,
        .distanceUnit = *distance,
        .temperatureUnit = *temperature,
        .energyUnit = *energy,
    }}};
}

MaybeEvent parseHealthReminderSwitches(const ByteReader& f) {
    const auto firstByte = f.u8At(6);
    if (!firstByte) return std::nullopt;
    const std::uint8_t first = *firstByte;
    // Only the first switch byte is required. When b7 is missing, the daily-reminder and
    // motion-recognition switches read as off. Only bits 0 and 4 of b7 are used.
    const std::uint8_t second = f.u8At(7).value_or(0);
    return E{E::HealthReminderSwitches{qzble::HealthReminderSwitches{
        .sedentary = (first & 0x01) != 0,
        .drinkWater = (first & 0x02) != 0,
        .heartRate = (first & 0x04) != 0,
        .overlook = (first & 0x08) != 0,
        .sport = (first & 0x10) != 0,
        .medicine = (first & 0x20) != 0,
        .book = (first & 0x40) != 0,
        .travel = (first & 0x80) != 0,
        .dailyReminder = (second & 0x01) != 0,
        .motionRecognition = (second & 0x10) != 0,
    }}};
}

/// The deleted contact's number: b6 digits packed two a byte from b7, low nibble first.
MaybeEvent parseContactDeleted(const ByteReader& f) {
    const auto digitCount = f.u8At(6);
    // Requires 0xFF at b5 and a digit count at b6.
    if (!f.byteIs(5, 0xFF) || !digitCount) return std::nullopt;
    const std::size_t digits = *digitCount;
    // Two digits are packed per byte, rounded up, so 3 digits need 2 bytes.
    const auto packed = f.viewAt(7, (digits + 1) / 2);
    if (!packed) return std::nullopt;
    std::string phone;
    for (const std::uint8_t pair : *packed) {
        for (const std::uint8_t nibble : {std::uint8_t(pair & 0x0F), std::uint8_t(pair >> 4)}) {
            // Nibbles above 9 are skipped, and nibbles beyond the count are dropped. For example,
            // count 3 with bytes 0x21 0x03 gives 1, 2, 3 and discards the final 0.
            if (nibble <= 9 && phone.size() < digits) phone.push_back(static_cast<char>('0' + nibble));
        }
    }
    // Rejects the frame unless exactly the declared number of digits was collected.
    if (phone.size() != digits) return std::nullopt;
    return E{E::ContactDeleted{std::move(phone)}};
}

MaybeEvent parseRequestData(const ByteReader& f) {
    // Request codes 1, 2, 3 and 6 at b5 map to 0 to 3; a missing b5 reads as 0 and gives nothing.
    switch (f.u8At(5).value_or(0)) {
        case 1:
            return E{E::RequestData{0}};
        case 2:
            return E{E::RequestData{1}};
        case 3:
            return E{E::RequestData{2}};
        case 6:
            return E{E::RequestData{3}};
        default:
            return std::nullopt;
    }
}

MaybeEvent parseMenstrual(const ByteReader& f) {
    // The declared length must equal the frame size minus 3, so a 12-byte frame must declare 9.
    const auto declared = f.be16At(frame::kLengthOffset), crc = f.be16At(7);
    const auto kind = f.u8At(5), type = f.u8At(6);
    if (!declared || !crc || !kind || !type) return std::nullopt;
    // This record is trusted only when its declared length matches what arrived.
    if (std::size_t{*declared} != f.size() - 3) return std::nullopt;
    // Only kinds 0 and 1 are accepted. The kind itself is not carried into the event; only the
    // type at b6 and the BE16 at b7 are.
    if (*kind != 0 && *kind != 1) return std::nullopt;
    return E{E::Menstrual{*type, *crc}};
}

/// A settings window of five bytes from b6: switch, start hour and minute, end hour and minute.
struct Window {
    bool on = false;
    std::uint8_t startHour = 0, startMinute = 0, endHour = 0, endMinute = 0;
};

std::optional<Window> windowAt6(const ByteReader& f) {
    const auto on = f.u8At(6), startHour = f.u8At(7), startMinute = f.u8At(8), endHour = f.u8At(9),
               endMinute = f.u8At(10);
    if (!on || !startHour || !startMinute || !endHour || !endMinute) return std::nullopt;
    // Only a switch byte of exactly 1 means on.
    return Window{*on == 1, *startHour, *startMinute, *endHour, *endMinute};
}

MaybeEvent parseStandard(const ByteReader& f) {
    using Sport = QZSportDeviceEvent;
    switch (f.u8At(frame::kCommandOffset).value_or(0)) {
        case 0x73:
            return parseAlarm(f);
        case 0x74:
            return parseUserInfo(f);
        case 0x76: {
            const auto w = windowAt6(f);
            if (!w) return std::nullopt;
            // The standard frame carries only the window, so allDay and sportEnabled are fixed
            // false here; the extended 0x76 report carries the all-day mode.
            return E{E::DoNotDisturbTime{DoNotDisturbSettings{
                .enabled = w->on,
                .allDay = false,
                .sportEnabled = false,
                .startHour = w->startHour,
                .startMinute = w->startMinute,
                .endHour = w->endHour,
                .endMinute = w->endMinute,
            }}};
        }
        case 0x77:
            if (const auto on = f.u8At(6)) return E{E::RaiseToWake{*on == 1}};
            return std::nullopt;
        case 0x79:
            // No payload is read. `parseEvents` also adds a camera-control request for this
            // command.
            return E{E::TakePicture{}};
        case 0x7B:
            // Both the raw byte and its converted language are kept in the event.
            if (const auto raw = f.u8At(6)) return E{E::LanguageChanged{*raw, fromRawDeviceLangType(*raw)}};
            return std::nullopt;
        case 0x7D:
            // b6 equal to 1 gives 0; any other value, or a missing b6, gives 1.
            return E{E::FindPhone{f.byteIs(6, 1) ? 0 : 1}};
        case 0x7F: {
            const auto w = windowAt6(f);
            if (!w) return std::nullopt;
            return E{E::SleepTimeRange{SleepTimeRangeModel{
                .on = w->on,
                .startHour = w->startHour,
                .startMinute = w->startMinute,
                .endHour = w->endHour,
                .endMinute = w->endMinute,
            }}};
        }
        case 0xA0:
            return parseHealthReminderSwitches(f);
        case 0xA3:
            return parseContactDeleted(f);
        case 0xA8:
            return eventOf(makeIfAll<E::QrCodeSetResult>(f.u8At(6)));
        case 0xC7:
            return parseRequestData(f);
        case 0xE1:
            return nestedEventOf<E::Sport>(makeIfAll<Sport::RealtimeStatus>(f.u8At(5), f.u8At(6)));
        case 0xE7:
            return parseMenstrual(f);
        case 0xE9: {
            const auto action = f.u8At(6);
            const auto value = f.be16At(7);
            if (!action || !value) return std::nullopt;
            // b6 is cast directly into QZSportSwitchAction, so unknown values pass through
            // unchanged.
            return E{E::Sport{{Sport::SwitchRequested{QZSportSwitchAction{*action}, *value}}}};
        }
        case 0xEB:
            return nestedEventOf<E::Sport>(makeIfAll<Sport::ConnectionStateChanged>(f.u8At(5)));
        default:
            return std::nullopt;
    }
}

// ---- extended frames: fixed layouts -----------------------------------------------------------

MaybeEvent parseChecksumOrMemory(const ByteReader& f) {
    // Both reports share the command; the checksum layout wins when it matches.
    if (f.byteIs(frame::kChannelOffset, frame::kFeatureChannel) && f.byteIs(5, 1)) {
        // When the checksum layout matches but its two BE16 fields are missing, control falls
        // through to the memory test, which then fails because b5 is 1, not 3.
        if (auto crc = makeIfAll<E::SettingsCRC>(f.be16At(6), f.be16At(8))) return E{*crc};
    }
    // Memory report: a byte at b6 and a BE32 at b7.
    if (f.byteIs(5, 3)) return eventOf(makeIfAll<E::AvailableMemory>(f.u8At(6), f.be32At(7)));
    return std::nullopt;
}

MaybeEvent parseCamera(const ByteReader& f) {
    switch (f.u8At(5).value_or(0)) {
        case 1: {
            const auto enabled = f.u8At(6);
            if (!enabled) return std::nullopt;
            // Width and height stay -1 unless both BE16 fields, at b7 and b9, arrived; either one
            // alone is discarded.
            CameraEvent::Preview preview{*enabled == 1, -1, -1};
            const auto width = f.be16At(7), height = f.be16At(9);
            if (width && height) {
                preview.width = *width;
                preview.height = *height;
            }
            return E{E::Camera{{preview}}};
        }
        case 2:
            return E{E::Camera{{CameraEvent::SwitchCamera{}}}};
        case 5:
            return E{E::Camera{{CameraEvent::Exit{}}}};
        default:
            return std::nullopt;
    }
}

MaybeEvent parseAliSocket(const ByteReader& f) {
    switch (f.u8At(5).value_or(0)) {
        case 1:
            return E{E::AliSocket{AliSocketEvent::connect}};
        case 2:
            return E{E::AliSocket{AliSocketEvent::close}};
        case 4:
            return E{E::AliSocket{AliSocketEvent::receive}};
        default:
            return std::nullopt;
    }
}

MaybeEvent parseCustomRing(const ByteReader& f) {
    using R = CustomRingEvent;
    const auto ring = [](auto payload) { return nestedEventOf<E::CustomRing>(std::move(payload)); };
    switch (f.u8At(5).value_or(0)) {
        case 1:
            // A zero at b6 or b7 rejects the list request.
            if (f.byteIs(6, 0) || f.byteIs(7, 0)) return std::nullopt;
            return ring(makeIfAll<R::ListRequest>(f.u8At(6), f.u8At(7), f.u8At(8)));
        case 2:
            return ring(makeIfAll<R::PlayOperation>(f.u8At(6), f.u8At(7), f.be32At(8)));
        case 3:
            return ring(makeIfAll<R::PaidStateRequest>(f.u8At(6), f.be32At(7)));
        case 4:
            return ring(makeIfAll<R::SetRequest>(f.u8At(6), f.be32At(7)));
        case 5:
            // Comparing the optional with 0 is true only when the value is present and zero, so a
            // present zero means no current setting and gives nothing.
            if (f.be32At(7) == 0u) return std::nullopt;
            return ring(makeIfAll<R::CurrentSetting>(f.u8At(6), f.be32At(7)));
        default:
            return std::nullopt;
    }
}

// ---- extended frames: text lists --------------------------------------------------------------

/// Splits at every separator; empty pieces are kept so that positions stay meaningful.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Always returns at least one piece: "" gives [""], "a,,b" gives a, empty, b, and "a," gives a
    // and an empty piece. The views point into text, so text must outlive them.
    for (;;) {
        const std::size_t end = text.find(separator, start);
        pieces.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

/// A signed decimal integer: optional sign, then only ASCII digits, within 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign, or empty text, is not a number.
    if (text.empty()) return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive one.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // This guard ensures value * 10 - digit stays at or above the minimum before it is
        // computed, so no step overflows.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so "9223372036854775808" without a minus is
        // rejected, while "-9223372036854775808" is accepted.
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    return value;
}

/// The version rule: "major" gives major x 100, "major.minor" major x 100 + minor; anything else
/// (more parts, non-numbers, overflow) gives the default version.
std::int64_t packageVersion(std::string_view text) {
    const auto parts = splitKeepingEmpty(text, '.');
    // "3" gives 300, "3.7" gives 307, and "1.2.3" gives 101. Empty text gives one empty part,
    // which fails to parse and also gives 101.
    if (parts.size() > 2) return kDefaultPackageVersion;
    const auto major = parseDecimal(parts[0]);
    if (!major) return kDefaultPackageVersion;
    std::int64_t minor = 0;
    if (parts.size() == 2) {
        const auto parsed = parseDecimal(parts[1]);
        if (!parsed) return kDefaultPackageVersion;
        // The minor is added unscaled, so "2.150" gives 350; both parts may carry a sign.
        minor = *parsed;
    }
    // A version too large for 64 bits is as unreadable as a malformed one.
    std::int64_t version = 0;
    if (__builtin_mul_overflow(*major, std::int64_t{100}, &version) ||
        __builtin_add_overflow(version, minor, &version)) {
        return kDefaultPackageVersion;
    }
    return version;
}

MaybeEvent parseMusicList(const ByteReader& f) {
    if (!f.byteIs(5, 1)) return std::nullopt;
    const std::string text = f.utf8TailOrEmpty(6);
    std::vector<std::string> names;
    // An empty tail yields an empty list rather than one empty name. Otherwise empty pieces stay
    // as empty names so that positions are kept.
    if (!text.empty()) {
        for (const auto piece : splitKeepingEmpty(text, ',')) names.emplace_back(piece);
    }
    return E{E::LocalMusicList{std::move(names)}};
}

MaybeEvent parseAppList(const ByteReader& f) {
    if (!f.byteIs(5, 1)) return std::nullopt;
    const std::string text = f.utf8TailOrEmpty(6);
    std::vector<QZAppPackageInfo> packages;
    if (!text.empty()) {
        for (const auto piece : splitKeepingEmpty(text, ',')) {
            // Empty entries are skipped here, unlike empty music names.
            if (piece.empty()) continue;
            const auto parts = splitKeepingEmpty(piece, '|');
            const std::int64_t version =
                parts.size() == 2 ? packageVersion(parts[1]) : kDefaultPackageVersion;
            packages.push_back(QZAppPackageInfo{std::string(parts[0]), version});
        }
    }
    return E{E::AppPackageNames{std::move(packages)}};
}

// ---- extended frames: message-reply requests --------------------------------------------------

/// A title of L bytes (L at `lengthAt`), a BE16 content length C, C bytes of content, ending
/// exactly at the end of the frame.
std::optional<QZWechatReplyEvent::ReplyRequested> replyBlock(const ByteReader& f, std::size_t lengthAt) {
    const auto titleLength = f.u8At(lengthAt);
    if (!titleLength) return std::nullopt;
    const std::size_t titleAt = lengthAt + 1;
    const std::size_t contentLengthAt = titleAt + *titleLength;
    const auto contentLength = f.be16At(contentLengthAt);
    if (!contentLength) return std::nullopt;
    const std::size_t contentAt = contentLengthAt + 2;
    // With lengthAt 7, title length 3 and content length 4, the content starts at 13 and the frame
    // must be exactly 17 bytes.
    if (contentAt + *contentLength != f.size()) return std::nullopt;
    const auto title = f.viewAt(titleAt, *titleLength);
    const auto content = f.viewAt(contentAt, *contentLength);
    if (!title || !content) return std::nullopt;
    return QZWechatReplyEvent::ReplyRequested{decodeUtf8Lossy(*title), decodeUtf8Lossy(*content),
                                              std::nullopt};
}

MaybeEvent parseWechatReply(const ByteReader& f) {
    using W = QZWechatReplyEvent;
    const auto wrap = [](auto event) { return E{E::WechatReply{W{std::move(event)}}}; };
    const auto wrapIfAll = [](auto event) { return nestedEventOf<E::WechatReply>(std::move(event)); };
    switch (f.u8At(5).value_or(0)) {
        case 2: {
            // Newer devices put the message type before the title; older ones send none.
            if (auto reply = replyBlock(f, 7)) {
                // The type at b6 is taken only after the b7 layout has matched.
                reply->messageType = f.u8At(6);
                return wrap(std::move(*reply));
            }
            // The older layout is tried only when the newer one fails its exact-length check, so a
            // frame that fits both is read the newer way.
            if (auto reply = replyBlock(f, 6)) return wrap(std::move(*reply));
            return std::nullopt;
        }
        case 3:
            return wrap(W::LoginStateRequested{});
        case 4:
            return wrap(W::QrCodeRequested{});
        case 6:
            return wrap(W::AvatarRequested{});
        case 7:
            return wrap(W::LoginCancelled{});
        case 8:
            return wrap(W::LogoutRequested{});
        case 10: {
            // The code length at b6 must fit inside the frame; bytes after the code are ignored.
            const auto length = f.u8At(6);
            if (!length) return std::nullopt;
            const auto code = f.viewAt(7, *length);
            if (!code) return std::nullopt;
            return wrap(W::VerificationCodeReceived{decodeUtf8Lossy(*code)});
        }
        case 11:
            return wrap(W::CodeRefreshRequested{});
        case 14:
            return wrap(W::OpusSupportRequested{});
        case 15:
            return wrapIfAll(makeIfAll<W::EmojiCapacityReported>(f.be16At(6), f.u8At(8), f.u8At(9)));
        case 16:
            return wrapIfAll(makeIfAll<W::VoiceRequested>(f.be64At(6)));
        default:
            return std::nullopt;
    }
}

// ---- extended frames: feature decoders --------------------------------------------------------

template <class Case, class Event>
MaybeEvent firstOf(const std::vector<Event>& events) {
    // Only the first event of a feature decoder's list is kept; any further events are dropped.
    if (events.empty()) return std::nullopt;
    return E{Case{events.front()}};
}

MaybeEvent parseAssistantOrRecording(const ByteReader& f) {
    // b5 equal to 2 marks a recording state with type 0; every other frame goes to the assistant
    // decoder.
    if (f.byteIs(5, 2)) {
        if (const auto state = f.u8At(6)) return E{E::RecordAudio{0, *state}};
        return std::nullopt;
    }
    return firstOf<E::ChatGPT>(ChatGPTCommandBuilder::parseResponse(f.data()));
}

MaybeEvent parseGeneratedContentOrRecording(const ByteReader& f) {
    // Same pattern, with b5 equal to 1 and recording type 1; other frames go to the
    // generated-content decoder.
    if (f.byteIs(5, 1)) {
        if (const auto state = f.u8At(6)) return E{E::RecordAudio{1, *state}};
        return std::nullopt;
    }
    return firstOf<E::Aigc>(AIGCCommandBuilder::parseResponse(f.data()));
}

/// Command 0x17 carries file requests, navigation images and translation recording.
MaybeEvent parseCommand17(const ByteReader& f) {
    // Tried in order: a file request when b5 is 3, then navigation, then the first recording
    // control of type 1. A frame matching none of these gives nothing.
    if (f.byteIs(5, 3) && f.size() >= 7) return E{E::ReceiveFileRequest{f.utf8TailOrEmpty(7)}};
    if (auto navigation = firstOf<E::Navigation>(NavigationCommandBuilder::parseResponse(f.data())))
        return navigation;
    for (const auto& event : RecordCommandBuilder::parseResponse(f.data())) {
        const auto* control = event.get_if<RecordEvent::RecordControl>();
        // Controls of other types are skipped, and the loop keeps looking for one of type 1.
        if (control && control->type == 1) return E{E::TranslateRecording{control->state, control->maxNum}};
    }
    return std::nullopt;
}

/// A device switch: 1 is on, any other byte off; nothing when the byte did not arrive.
std::optional<bool> switchAt(const ByteReader& f, std::size_t offset) {
    const auto byte = f.u8At(offset);
    if (!byte) return std::nullopt;
    return *byte == 1;
}

MaybeEvent parseExtended(const ByteReader& f) {
    const auto key = f.u8At(frame::kKeyOffset);
    // Settings reports of these commands carry key 1; other keys are not reports.
    const bool settingsReport = key == 1;
    switch (f.u8At(frame::kCommandOffset).value_or(0)) {
        case 0x01:
            if (!settingsReport) return std::nullopt;
            return nestedEventOf<E::PhysicalTraining>(makeIfAll<PhysicalTrainingSettings>(
                switchAt(f, 6), switchAt(f, 7), switchAt(f, 8), switchAt(f, 9)));
        case 0x02:
            return parseChecksumOrMemory(f);
        case 0x05:
            return parseAssistantOrRecording(f);
        case 0x06:
            return firstOf<E::Islam>(IslamCommandBuilder::parseResponse(f.data()));
        case 0x09:
            return firstOf<E::Navigation>(NavigationCommandBuilder::parseResponse(f.data()));
        case 0x0B:
            // The heartbeat carries no payload and does not depend on the key.
            return E{E::Heartbeat{}};
        case 0x10:
            return parseMusicList(f);
        case 0x11:
            return parseGeneratedContentOrRecording(f);
        case 0x13:
            return parseAppList(f);
        case 0x15:
            return parseCamera(f);
        case 0x16:
            return firstOf<E::Translate>(VQTranslateCommandBuilder::parseResponse(f.data()));
        case 0x17:
            return parseCommand17(f);
        case 0x18:
            return parseCustomRing(f);
        case 0x1A:
            if (!settingsReport) return std::nullopt;
            return eventOf(makeIfAll<E::DeviceGallery>(f.u8At(6), f.u8At(7)));
        case 0x23:
            return parseAliSocket(f);
        case 0x35:
            return parseWechatReply(f);
        case 0x42:
            // The call-translation parser takes the whole frame and yields at most one event.
            if (auto event = CallTranslationResponseParser::parseEvent(f.data()))
                return E{E::CallTranslation{*event}};
            return std::nullopt;
        case 0x72:
            if (!settingsReport) return std::nullopt;
            return nestedEventOf<E::NotificationSettings>(
                makeIfAll<qzble::NotificationSettings>(switchAt(f, 6), switchAt(f, 7), switchAt(f, 8)));
        case 0x74:
            if (!settingsReport) return std::nullopt;
            return eventOf(makeIfAll<E::AvatarRequest>(f.be16At(6)));
        case 0x76:
            if (!settingsReport) return std::nullopt;
            // The all-day switch at b6 is required; b7 is optional and reads as off when missing.
            if (const auto allDay = switchAt(f, 6)) return E{E::DoNotDisturbMode{*allDay, f.byteIs(7, 1)}};
            return std::nullopt;
        case 0x7F:
            if (!settingsReport) return std::nullopt;
            return eventOf(
                makeIfAll<E::SleepSwitches>(switchAt(f, 6), switchAt(f, 7), switchAt(f, 8), switchAt(f, 9)));
        case 0xA0:
            if (!settingsReport) return std::nullopt;
            return nestedEventOf<E::HeartHealthWarning>(
                makeIfAll<HeartHealthWarningSettings>(switchAt(f, 6), f.u8At(7), switchAt(f, 8), f.u8At(9),
                                                      f.u8At(10), switchAt(f, 11), f.u8At(12), f.u8At(13)));
        default:
            return std::nullopt;
    }
}

bool reportsSettingChange(const E& event) {
    // These event kinds are setting reports, and `parseEvents` follows each of them with
    // SettingsChanged.
    return event.is<E::Alarms>() || event.is<E::ContactDeleted>() || event.is<E::LanguageChanged>() ||
           event.is<E::DoNotDisturbTime>() || event.is<E::DoNotDisturbMode>() ||
           event.is<E::SleepTimeRange>() || event.is<E::SleepSwitches>() || event.is<E::PhysicalTraining>() ||
           event.is<E::NotificationSettings>() || event.is<E::HeartHealthWarning>() ||
           event.is<E::RaiseToWake>() || event.is<E::HealthReminderSwitches>();
}

}  // namespace

std::optional<QZBLEDeviceEvent> DeviceEventParser::parse(ByteView frame) const {
    const ByteReader f(frame);
    // Short dial frames are tried before the length check, so they are recognised whatever value
    // frame::kMinimumLength has.
    if (auto dial = parseShortFrame(f)) return dial;
    if (f.size() < frame::kMinimumLength) return std::nullopt;
    if (f.byteIs(frame::kHeaderOffset, frame::kStandardHeader)) return parseStandard(f);
    if (f.byteIs(frame::kHeaderOffset, frame::kExtendedHeader)) return parseExtended(f);
    return std::nullopt;
}

std::vector<QZBLEDeviceEvent> DeviceEventParser::parseEvents(ByteView frame) const {
    std::vector<QZBLEDeviceEvent> events;
    if (auto event = parse(frame)) {
        // The flag is read before the event is moved into the list.
        const bool settingChanged = reportsSettingChange(*event);
        events.push_back(std::move(*event));
        if (settingChanged) events.push_back(E{E::SettingsChanged{}});
    }
    const ByteReader f(frame);
    // Follow-up requests come only from standard frames and are added even when `parse` found
    // nothing; for example, an 0xC7 frame with an unknown b5 still yields a request event.
    if (!f.byteIs(frame::kHeaderOffset, frame::kStandardHeader)) return events;
    switch (f.u8At(frame::kCommandOffset).value_or(0)) {
        // A camera frame gives TakePicture first, followed by this request.
        case 0x79:
            events.push_back(E{E::DeviceRequestedAction{qzble::DeviceRequestedAction::cameraControl}});
            break;
        case 0x7D:
            events.push_back(E{E::DeviceRequestedAction{qzble::DeviceRequestedAction::findPhone}});
            break;
        case 0xC7:
            // When the byte at frame::kPayloadOffset is present, it is passed on as the requested
            // type; otherwise a generic health-data request is added.
            if (const auto type = f.u8At(frame::kPayloadOffset)) {
                events.push_back(E{E::HealthDataRequested{*type}});
            } else {
                events.push_back(E{E::DeviceRequestedAction{qzble::DeviceRequestedAction::healthData}});
            }
            break;
        default:
            break;
    }
    return events;
}

}  // namespace qzble
