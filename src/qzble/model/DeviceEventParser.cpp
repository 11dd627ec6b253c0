/*
 * Turns one incoming frame of bytes into device events. parse first tries the short watch-face
 * acknowledgements. For frames of at least five bytes, it then picks the standard or extended
 * decoder by the first byte and a command by byte 4; most sub-commands sit at byte 5. Each decoder
 * checks the frame's length before reading and returns nothing for a layout it does not know.
 * parseEvents wraps parse, adding a SettingsChanged event after any settings report and
 * device-requested actions for three standard commands.
 */
#include "qzble/model/DeviceEventParser.hpp"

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
#include "qzble/model/detail/FrameBytes.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

using namespace detail;
using E = QZBLEDeviceEvent;
using MaybeEvent = std::optional<E>;

constexpr std::uint8_t kStandardHeader = 0xAB;
constexpr std::uint8_t kExtendedHeader = 0xEA;
constexpr std::uint8_t kRawDialAck = 0xB0;
constexpr std::uint8_t kAlbumDialAck = 0xAD;
// Byte 4 holds the command of both standard and extended frames, so five bytes is the least from
// which either can be dispatched.
constexpr std::size_t kMinimumFrame = 5;
/// The version of a package whose version text cannot be read.
constexpr std::int64_t kDefaultPackageVersion = 101;

// ---- short watch-face frames ------------------------------------------------------------------

/// The decimal texts of two numbers joined and read as one number (12 and 3 give 123).
std::int64_t joinedDecimal(std::int64_t high, std::int64_t low) {
    // scale grows to the first power of ten above low. For 12 and 45 it reaches 100 and gives
    // 1245. For 12 and 0 it stays at 10 and gives 120.
    std::int64_t scale = 10;
    while (low >= scale) scale *= 10;
    return high * scale + low;
}

MaybeEvent parseShortFrame(ByteView f) {
    // This runs before the five-byte minimum is checked, so a four-byte frame led by either
    // acknowledgement byte still decodes.
    if (f.size() < 4) return std::nullopt;
    if (f[0] == kRawDialAck) return E{E::DialTransfer{{DialTransferEvent::Raw{be16At(f, 2)}}}};
    if (f[0] == kAlbumDialAck) {
        // The album type is optional: a frame of four or five bytes reports type 0.
        const std::int64_t type = f.size() >= 6 ? u8At(f, 5) : 0;
        return E{E::DialTransfer{{DialTransferEvent::Album{type, joinedDecimal(u8At(f, 2), u8At(f, 3))}}}};
    }
    return std::nullopt;
}

// ---- standard frames --------------------------------------------------------------------------

MaybeEvent parseAlarm(ByteView f) {
    if (f.size() < 12) return std::nullopt;
    // b7 is the alarm's status: 1 enabled, 2 slot not available.
    const AlarmSettings settings{
        .enabled = f[7] == 1,
        .hour = u8At(f, 8),
        .minute = u8At(f, 9),
        .repeatDay = u8At(f, 10),
        .available = f[7] != 2,
        .laterEnabled = f[11] == 1,
    };
    // Byte 6 gives the slot. A status of 0, or any value other than 1 and 2, yields an alarm that
    // is available but disabled. The event wraps the alarm in a one-element list.
    return E{E::Alarms{{IndexedAlarmSettings{u8At(f, 6), settings}}}};
}

MaybeEvent parseUserInfo(ByteView f) {
    if (f.size() < 15) return std::nullopt;
    // The fields are not read in wire order. Step distance comes first, at byte 6, while gender
    // comes last, at byte 14.
    return E{E::UserInfo{DeviceUserInfo{
        .gender = u8At(f, 14),
        .age = u8At(f, 7),
        .heightCM = u8At(f, 8),
        .weightKG = u8At(f, 9),
        .stepDistanceCM = u8At(f, 6),
        .targetStepThousands = u8At(f, 11),
        .distanceUnit = u8At(f, 10),
        .temperatureUnit = u8At(f, 12),
        .energyUnit = u8At(f, 13),
    }}};
}

MaybeEvent parseHealthReminderSwitches(ByteView f) {
    if (f.size() < 7) return std::nullopt;
    const std::uint8_t first = f[6];
    // The second switch byte is optional. A seven-byte frame leaves dailyReminder and
    // motionRecognition off, and only bits 0 and 4 of that byte are ever read.
    const std::uint8_t second = f.size() >= 8 ? f[7] : 0;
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
MaybeEvent parseContactDeleted(ByteView f) {
    if (f.size() < 7 || f[5] != 0xFF) return std::nullopt;
    const std::size_t digits = f[6];
    // Each byte holds two digits, so an odd count needs one more byte: 3 digits need 2 bytes, 4
    // digits also need 2.
    const std::size_t packed = (digits + 1) / 2;
    if (f.size() < 7 + packed) return std::nullopt;
    std::string phone;
    for (std::size_t i = 0; i < packed; ++i) {
        for (const std::uint8_t nibble : {std::uint8_t(f[7 + i] & 0x0F), std::uint8_t(f[7 + i] >> 4)}) {
            // Nibbles above 9 are skipped, as is anything past the declared count. For 3 digits in
            // bytes 0x21 0xF3 this reads 1, 2, 3 and drops the final F.
            if (nibble <= 9 && phone.size() < digits) phone.push_back(static_cast<char>('0' + nibble));
        }
    }
    // A frame whose skipped nibbles left fewer digits than declared is rejected rather than
    // reported with a short number.
    if (phone.size() != digits) return std::nullopt;
    return E{E::ContactDeleted{std::move(phone)}};
}

MaybeEvent parseRequestData(ByteView f) {
    if (f.size() < 6) return std::nullopt;
    // Sub-command codes 1, 2, 3 and 6 map to data kinds 0 to 3. Any other code yields nothing
    // here, though parseEvents still reports the raw request.
    switch (f[5]) {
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

MaybeEvent parseMenstrual(ByteView f) {
    if (f.size() < 9) return std::nullopt;
    // This record is trusted only when its declared length matches what arrived.
    if (static_cast<std::size_t>(be16At(f, 1)) != f.size() - 3) return std::nullopt;
    // For a nine-byte frame, bytes 1 and 2 must read 6, which is 9 minus 3. Byte 5 must then be 0
    // or 1 before byte 6 and the big-endian value at bytes 7 and 8 are reported.
    if (f[5] != 0 && f[5] != 1) return std::nullopt;
    return E{E::Menstrual{u8At(f, 6), be16At(f, 7)}};
}

MaybeEvent parseStandard(ByteView f) {
    const std::size_t n = f.size();
    switch (f[4]) {
        case 0x73:
            return parseAlarm(f);
        case 0x74:
            return parseUserInfo(f);
        case 0x76:
            if (n < 11) return std::nullopt;
            // This frame carries no all-day or sport flags, so both are reported false.
            return E{E::DoNotDisturbTime{DoNotDisturbSettings{
                .enabled = f[6] == 1,
                .allDay = false,
                .sportEnabled = false,
                .startHour = f[7],
                .startMinute = f[8],
                .endHour = f[9],
                .endMinute = f[10],
            }}};
        case 0x77:
            if (n < 7) return std::nullopt;
            return E{E::RaiseToWake{f[6] == 1}};
        case 0x79:
            return E{E::TakePicture{}};
        case 0x7B:
            if (n < 7) return std::nullopt;
            // The event keeps the raw language byte next to its mapped type, so a byte the mapping
            // does not know is still reported.
            return E{E::LanguageChanged{u8At(f, 6), fromRawDeviceLangType(f[6])}};
        case 0x7D:
            // FindPhone is 0 only when byte 6 is present and equals 1. A five- or six-byte frame,
            // or any other value, gives 1.
            return E{E::FindPhone{n >= 7 && f[6] == 1 ? 0 : 1}};
        case 0x7F:
            if (n < 11) return std::nullopt;
            return E{E::SleepTimeRange{SleepTimeRangeModel{
                .on = f[6] == 1,
                .startHour = f[7],
                .startMinute = f[8],
                .endHour = f[9],
                .endMinute = f[10],
            }}};
        case 0xA0:
            return parseHealthReminderSwitches(f);
        case 0xA3:
            return parseContactDeleted(f);
        case 0xA8:
            if (n < 7) return std::nullopt;
            return E{E::QrCodeSetResult{u8At(f, 6)}};
        case 0xC7:
            return parseRequestData(f);
        case 0xE1:
            if (n < 7) return std::nullopt;
            return E{E::Sport{{QZSportDeviceEvent::RealtimeStatus{u8At(f, 5), u8At(f, 6)}}}};
        case 0xE7:
            return parseMenstrual(f);
        case 0xE9:
            if (n < 9) return std::nullopt;
            // Byte 6 becomes the switch action by its raw value, paired with the big-endian value
            // at bytes 7 and 8.
            return E{E::Sport{{QZSportDeviceEvent::SwitchRequested{QZSportSwitchAction{f[6]}, be16At(f, 7)}}}};
        case 0xEB:
            if (n < 6) return std::nullopt;
            return E{E::Sport{{QZSportDeviceEvent::ConnectionStateChanged{u8At(f, 5)}}}};
        default:
            return std::nullopt;
    }
}

// ---- extended frames: fixed layouts -----------------------------------------------------------

MaybeEvent parseChecksumOrMemory(ByteView f) {
    // Both reports share the command; the checksum layout wins when it matches.
    if (f.size() >= 10 && f[3] == 0x00 && f[5] == 1) return E{E::SettingsCRC{be16At(f, 6), be16At(f, 8)}};
    // This is reached only when the checksum layout failed. A frame with byte 5 of 1 but a nonzero
    // byte 3 therefore yields nothing.
    if (f.size() >= 11 && f[5] == 3) return E{E::AvailableMemory{u8At(f, 6), be32At(f, 7)}};
    return std::nullopt;
}

MaybeEvent parseCamera(ByteView f) {
    if (f.size() < 6) return std::nullopt;
    switch (f[5]) {
        case 1: {
            if (f.size() < 7) return std::nullopt;
            // Width and height stay -1 unless the frame reaches 11 bytes. A frame of 7 to 10 bytes
            // reports only the on flag.
            CameraEvent::Preview preview{f[6] == 1, -1, -1};
            if (f.size() >= 11) {
                preview.width = be16At(f, 7);
                preview.height = be16At(f, 9);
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

MaybeEvent parseAliSocket(ByteView f) {
    if (f.size() < 6) return std::nullopt;
    switch (f[5]) {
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

MaybeEvent parseCustomRing(ByteView f) {
    if (f.size() < 6) return std::nullopt;
    using R = CustomRingEvent;
    switch (f[5]) {
        case 1:
            // A list request with zero at byte 6 or at byte 7 is refused.
            if (f.size() < 9 || f[6] == 0 || f[7] == 0) return std::nullopt;
            return E{E::CustomRing{{R::ListRequest{u8At(f, 6), u8At(f, 7), u8At(f, 8)}}}};
        case 2:
            if (f.size() < 12) return std::nullopt;
            return E{E::CustomRing{{R::PlayOperation{u8At(f, 6), u8At(f, 7), be32At(f, 8)}}}};
        case 3:
            if (f.size() < 11) return std::nullopt;
            return E{E::CustomRing{{R::PaidStateRequest{u8At(f, 6), be32At(f, 7)}}}};
        case 4:
            if (f.size() < 11) return std::nullopt;
            return E{E::CustomRing{{R::SetRequest{u8At(f, 6), be32At(f, 7)}}}};
        case 5:
            // A zero value in bytes 7 to 10 is refused, so no current setting is reported for it.
            if (f.size() < 11 || be32At(f, 7) == 0) return std::nullopt;
            return E{E::CustomRing{{R::CurrentSetting{u8At(f, 6), be32At(f, 7)}}}};
        default:
            return std::nullopt;
    }
}

// ---- extended frames: text lists --------------------------------------------------------------

/// Splits at every separator; empty pieces are kept so that positions stay meaningful.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // Splitting "a,,b" at commas gives "a", an empty piece and "b". Text with no separator
        // comes back as a single piece.
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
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
    if (text.empty()) return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive one.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // This check guarantees that value * 10 - digit stays at or above the minimum before that
        // sum is computed, so the loop never overflows.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The text -9223372036854775808 is accepted, but the same digits without the minus are
        // refused, because that magnitude has no positive 64-bit value.
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    return value;
}

/// The version rule: "major" gives major x 100, "major.minor" major x 100 + minor; anything else
/// (more parts, non-numbers, overflow) gives the default version.
std::int64_t packageVersion(std::string_view text) {
    const auto parts = splitKeepingEmpty(text, '.');
    // Text with three or more parts, such as "1.2.3", gets the default version 101.
    if (parts.size() > 2) return kDefaultPackageVersion;
    const auto major = parseDecimal(parts[0]);
    if (!major) return kDefaultPackageVersion;
    std::int64_t minor = 0;
    if (parts.size() == 2) {
        const auto parsed = parseDecimal(parts[1]);
        if (!parsed) return kDefaultPackageVersion;
        minor = *parsed;
    }
    // A version too large for 64 bits is as unreadable as a malformed one.
    std::int64_t version = 0;
    // Worked values: "2.5" gives 205 and "3" gives 300. Because minor is not bounded, "1.150"
    // gives 250 and "-1" gives -100.
    if (__builtin_mul_overflow(*major, std::int64_t{100}, &version) ||
        __builtin_add_overflow(version, minor, &version)) {
        return kDefaultPackageVersion;
    }
    return version;
}

MaybeEvent parseMusicList(ByteView f) {
    if (f.size() < 6 || f[5] != 1) return std::nullopt;
    const std::string text = utf8TailOrEmpty(f, 6);
    std::vector<std::string> names;
    // Empty text yields an empty list rather than one empty name. Otherwise empty names between
    // commas are kept.
    if (!text.empty()) {
        for (const auto piece : splitKeepingEmpty(text, ',')) names.emplace_back(piece);
    }
    return E{E::LocalMusicList{std::move(names)}};
}

MaybeEvent parseAppList(ByteView f) {
    if (f.size() < 6 || f[5] != 1) return std::nullopt;
    const std::string text = utf8TailOrEmpty(f, 6);
    std::vector<QZAppPackageInfo> packages;
    if (!text.empty()) {
        for (const auto piece : splitKeepingEmpty(text, ',')) {
            // Empty entries are skipped here, unlike in the music list.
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
std::optional<QZWechatReplyEvent::ReplyRequested> replyBlock(ByteView f, std::size_t lengthAt) {
    if (lengthAt >= f.size()) return std::nullopt;
    const std::size_t titleAt = lengthAt + 1;
    // Worked example with lengthAt 7 and a title length of 3: the title spans bytes 8 to 10 and
    // the content length sits at bytes 11 and 12. Content then starts at byte 13, so the frame
    // must be exactly 13 bytes plus the content length.
    const std::size_t contentLengthAt = titleAt + f[lengthAt];
    if (contentLengthAt + 2 > f.size()) return std::nullopt;
    const std::size_t contentAt = contentLengthAt + 2;
    const auto contentLength = static_cast<std::size_t>(be16At(f, contentLengthAt));
    if (contentAt + contentLength != f.size()) return std::nullopt;
    return QZWechatReplyEvent::ReplyRequested{decodeUtf8Lossy(f.subspan(titleAt, f[lengthAt])),
                                              decodeUtf8Lossy(f.subspan(contentAt, contentLength)), std::nullopt};
}

MaybeEvent parseWechatReply(ByteView f) {
    using W = QZWechatReplyEvent;
    if (f.size() < 6) return std::nullopt;
    const auto wrap = [](auto event) { return E{E::WechatReply{W{std::move(event)}}}; };
    switch (f[5]) {
        case 2: {
            // Newer devices put the message type before the title; older ones send none.
            if (f.size() >= 8) {
                if (auto reply = replyBlock(f, 7)) {
                    reply->messageType = u8At(f, 6);
                    return wrap(std::move(*reply));
                }
            }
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
            if (f.size() < 7) return std::nullopt;
            // Unlike replyBlock, this layout allows trailing bytes after the code; only the
            // declared length is decoded.
            const std::size_t length = f[6];
            if (f.size() < 7 + length) return std::nullopt;
            return wrap(W::VerificationCodeReceived{decodeUtf8Lossy(f.subspan(7, length))});
        }
        case 11:
            return wrap(W::CodeRefreshRequested{});
        case 14:
            return wrap(W::OpusSupportRequested{});
        case 15:
            if (f.size() < 10) return std::nullopt;
            return wrap(W::EmojiCapacityReported{be16At(f, 6), u8At(f, 8), u8At(f, 9)});
        case 16:
            if (f.size() < 14) return std::nullopt;
            // The voice request value is the big-endian 64-bit number at bytes 6 to 13.
            return wrap(W::VoiceRequested{be64At(f, 6)});
        default:
            return std::nullopt;
    }
}

// ---- extended frames: feature decoders --------------------------------------------------------

template <class Case, class Event>
MaybeEvent firstOf(const std::vector<Event>& events) {
    // Only the first event a feature decoder yields is kept; the rest of the list is dropped.
    if (events.empty()) return std::nullopt;
    return E{Case{events.front()}};
}

MaybeEvent parseAssistantOrRecording(ByteView f) {
    if (f.size() < 6) return std::nullopt;
    // Recording status on this command is reported with 0 as its first field. The
    // generated-content command reports the same event with 1.
    if (f[5] == 2) {
        if (f.size() < 7) return std::nullopt;
        return E{E::RecordAudio{0, u8At(f, 6)}};
    }
    return firstOf<E::ChatGPT>(ChatGPTCommandBuilder::parseResponse(f));
}

MaybeEvent parseGeneratedContentOrRecording(ByteView f) {
    if (f.size() < 6) return std::nullopt;
    if (f[5] == 1) {
        if (f.size() < 7) return std::nullopt;
        return E{E::RecordAudio{1, u8At(f, 6)}};
    }
    return firstOf<E::Aigc>(AIGCCommandBuilder::parseResponse(f));
}

/// Command 0x17 carries file requests, navigation images and translation recording.
MaybeEvent parseCommand17(ByteView f) {
    // A file request takes precedence: it is checked before navigation, and navigation before
    // translation recording.
    if (f.size() >= 7 && f[5] == 3) return E{E::ReceiveFileRequest{utf8TailOrEmpty(f, 7)}};
    if (auto navigation = firstOf<E::Navigation>(NavigationCommandBuilder::parseResponse(f))) return navigation;
    for (const auto& event : RecordCommandBuilder::parseResponse(f)) {
        const auto* control = event.get_if<RecordEvent::RecordControl>();
        // Only record-control events of type 1 count, and the first one found is returned.
        if (control && control->type == 1) return E{E::TranslateRecording{control->state, control->maxNum}};
    }
    return std::nullopt;
}

MaybeEvent parseExtended(ByteView f) {
    const std::size_t n = f.size();
    switch (f[4]) {
        case 0x01:
            // Most fixed-layout reports below require byte 5 to be 1 and refuse the frame
            // otherwise.
            if (n < 10 || f[5] != 1) return std::nullopt;
            return E{E::PhysicalTraining{PhysicalTrainingSettings{f[6] == 1, f[7] == 1, f[8] == 1, f[9] == 1}}};
        case 0x02:
            return parseChecksumOrMemory(f);
        case 0x05:
            return parseAssistantOrRecording(f);
        case 0x06:
            return firstOf<E::Islam>(IslamCommandBuilder::parseResponse(f));
        case 0x09:
            return firstOf<E::Navigation>(NavigationCommandBuilder::parseResponse(f));
        case 0x0B:
            // A heartbeat needs no bytes beyond the five that dispatch already ensured.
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
            return firstOf<E::Translate>(VQTranslateCommandBuilder::parseResponse(f));
        case 0x17:
            return parseCommand17(f);
        case 0x18:
            return parseCustomRing(f);
        case 0x1A:
            if (n < 8 || f[5] != 1) return std::nullopt;
            return E{E::DeviceGallery{u8At(f, 6), u8At(f, 7)}};
        case 0x23:
            return parseAliSocket(f);
        case 0x35:
            return parseWechatReply(f);
        case 0x42:
            // Any frame the call-translation parser cannot read yields nothing rather than an
            // error event.
            if (auto event = CallTranslationResponseParser::parseEvent(f)) return E{E::CallTranslation{*event}};
            return std::nullopt;
        case 0x72:
            if (n < 9 || f[5] != 1) return std::nullopt;
            return E{E::NotificationSettings{qzble::NotificationSettings{f[6] == 1, f[7] == 1, f[8] == 1}}};
        case 0x74:
            if (n < 8 || f[5] != 1) return std::nullopt;
            return E{E::AvatarRequest{be16At(f, 6)}};
        case 0x76:
            if (n < 7 || f[5] != 1) return std::nullopt;
            return E{E::DoNotDisturbMode{f[6] == 1, flagAt(f, 7)}};
        case 0x7F:
            if (n < 10 || f[5] != 1) return std::nullopt;
            return E{E::SleepSwitches{f[6] == 1, f[7] == 1, f[8] == 1, f[9] == 1}};
        case 0xA0:
            if (n < 14 || f[5] != 1) return std::nullopt;
            return E{E::HeartHealthWarning{HeartHealthWarningSettings{
                .aerobicEnabled = f[6] == 1,
                .aerobicMax = f[7],
                .restingEnabled = f[8] == 1,
                .restingMin = f[9],
                .restingMax = f[10],
                .sleepEnabled = f[11] == 1,
                .sleepMin = f[12],
                .sleepMax = f[13],
            }}};
        default:
            return std::nullopt;
    }
}

// These are the settings reports that parseEvents follows with a SettingsChanged event.
bool reportsSettingChange(const E& event) {
    return event.is<E::Alarms>() || event.is<E::ContactDeleted>() || event.is<E::LanguageChanged>() ||
           event.is<E::DoNotDisturbTime>() || event.is<E::DoNotDisturbMode>() || event.is<E::SleepTimeRange>() ||
           event.is<E::SleepSwitches>() || event.is<E::PhysicalTraining>() || event.is<E::NotificationSettings>() ||
           event.is<E::HeartHealthWarning>() || event.is<E::RaiseToWake>() || event.is<E::HealthReminderSwitches>();
}

}  // namespace

std::optional<QZBLEDeviceEvent> DeviceEventParser::parse(ByteView frame) const {
    if (frame.empty()) return std::nullopt;
    // Short acknowledgements are tried first because they may be shorter than the five-byte
    // minimum checked next.
    if (auto dial = parseShortFrame(frame)) return dial;
    if (frame.size() < kMinimumFrame) return std::nullopt;
    if (frame[0] == kStandardHeader) return parseStandard(frame);
    if (frame[0] == kExtendedHeader) return parseExtended(frame);
    return std::nullopt;
}

std::vector<QZBLEDeviceEvent> DeviceEventParser::parseEvents(ByteView frame) const {
    std::vector<QZBLEDeviceEvent> events;
    if (auto event = parse(frame)) {
        // This is computed before the event is moved into the list, which would leave it
        // unreadable.
        const bool settingChanged = reportsSettingChange(*event);
        events.push_back(std::move(*event));
        if (settingChanged) events.push_back(E{E::SettingsChanged{}});
    }
    // These actions are added whether or not parse succeeded. For example, a 0xC7 frame whose byte
    // 5 is 4 yields no RequestData event but still yields HealthDataRequested carrying 4.
    if (frame.size() >= kMinimumFrame && frame[0] == kStandardHeader) {
        switch (frame[4]) {
            // The TakePicture event from parse comes first and this action follows, so one frame
            // gives two events.
            case 0x79:
                events.push_back(E{E::DeviceRequestedAction{qzble::DeviceRequestedAction::cameraControl}});
                break;
            case 0x7D:
                events.push_back(E{E::DeviceRequestedAction{qzble::DeviceRequestedAction::findPhone}});
                break;
            case 0xC7:
                // A five-byte frame has no byte 5 to read, and parseRequestData returned nothing
                // for it. Only the generic health-data action is reported.
                if (frame.size() == kMinimumFrame) {
                    events.push_back(E{E::DeviceRequestedAction{qzble::DeviceRequestedAction::healthData}});
                } else {
                    events.push_back(E{E::HealthDataRequested{u8At(frame, 5)}});
                }
                break;
            default:
                break;
        }
    }
    return events;
}

}  // namespace qzble
