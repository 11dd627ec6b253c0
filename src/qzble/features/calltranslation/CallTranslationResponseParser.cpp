/*
 * Decodes call-translation answers. parse checks for extended command 0x42 with sub ID 0x01 and
 * maps the result byte at offset 6. Only for openSuccess does it also read a 4-byte big-endian id
 * at offset 7, a number length at 11 and a UTF-8 number from 12. parseEvent maps each result onto
 * its event case. The two raw converters differ: one accepts 0xFF and rejects 0x05-0xFE, the other
 * maps everything above 0x04 to unknown.
 */
#include "qzble/features/calltranslation/CallTranslationResponseParser.hpp"

#include <algorithm>

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kCallTranslationCommand = 0x42;
constexpr std::uint8_t kTranslationControlSubId = 0x01;
constexpr std::size_t kOpenInfoOffset = 12;
}  // namespace

std::uint8_t rawValue(CallTranslationDeviceResult result) {
    return static_cast<std::uint8_t>(result);
}

std::optional<CallTranslationDeviceResult> fromRawCallTranslationDeviceResult(std::uint8_t raw) {
    // 0x00-0x04 and 0xFF are cast as they are. For example, 0x05 gives nullopt.
    if (raw > 0x04 && raw != 0xFF) return std::nullopt;
    return static_cast<CallTranslationDeviceResult>(raw);
}

CallTranslationDeviceResult fromRawProtocolValueCallTranslationDeviceResult(std::uint8_t raw) {
    // Any byte above 0x04, 0xFF included, becomes unknown, so parse always yields a listed result.
    if (raw > 0x04) return CallTranslationDeviceResult::unknown;
    return static_cast<CallTranslationDeviceResult>(raw);
}

std::optional<CallTranslationDeviceResponse> CallTranslationResponseParser::parse(ByteView frame) {
    const ByteReader f(frame);
    const auto raw = f.u8At(6);
    // Another command, another sub ID, or a frame without byte 6 gives nullopt.
    if (frame::extendedKey(frame, kCallTranslationCommand) != kTranslationControlSubId || !raw)
        return std::nullopt;
    const auto result = fromRawProtocolValueCallTranslationDeviceResult(*raw);
    const auto id = f.be32At(7);
    const auto declared = f.u8At(11);
    // A success frame cut before its id or its length byte still returns openSuccess, but without
    // open info.
    if (result != CallTranslationDeviceResult::openSuccess || !id || !declared) {
        return CallTranslationDeviceResponse{result, std::nullopt};
    }
    // The declared number length may exceed what arrived; take what is there.
    const std::size_t count = std::min<std::size_t>(*declared, f.size() - kOpenInfoOffset);
    CallTranslationOpenInfo info{*id, {}};
    if (const auto number = f.viewAt(kOpenInfoOffset, count); number && count > 0) {
        // Invalid UTF-8 leaves the number empty, but the open info with its id is still returned.
        info.phoneNumber = decodeUtf8Strict(*number).value_or("");
    }
    return CallTranslationDeviceResponse{result, std::move(info)};
}

std::optional<CallTranslationDeviceEvent> CallTranslationResponseParser::parseEvent(ByteView frame) {
    using E = CallTranslationDeviceEvent;
    const auto response = parse(frame);
    if (!response) return std::nullopt;
    switch (response->result) {
        case CallTranslationDeviceResult::callEnded:
            return E{E::CallEnded{}};
        case CallTranslationDeviceResult::openSuccess:
            // value_or covers a success frame that arrived without open info; it then carries a
            // default open info.
            return E{E::OpenSuccess{response->openInfo.value_or(CallTranslationOpenInfo{})}};
        case CallTranslationDeviceResult::btNotConnected:
            return E{E::BtNotConnected{}};
        case CallTranslationDeviceResult::audioNotOnDevice:
            return E{E::AudioNotOnDevice{}};
        case CallTranslationDeviceResult::otherError:
        // Both become Error carrying the result itself, so the host can tell them apart.
        case CallTranslationDeviceResult::unknown:
            return E{E::Error{response->result}};
    }
    // Reached only for a result value not listed above.
    return std::nullopt;
}

}  // namespace qzble
