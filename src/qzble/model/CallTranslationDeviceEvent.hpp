#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Result code of the device's call-translation answer.
enum class CallTranslationDeviceResult : std::uint8_t {
    callEnded = 0x00,
    openSuccess = 0x01,
    btNotConnected = 0x02,
    audioNotOnDevice = 0x03,
    otherError = 0x04,
    unknown = 0xFF,
};

std::uint8_t rawValue(CallTranslationDeviceResult result);
/// Nothing for the codes 0x05 to 0xFE.
std::optional<CallTranslationDeviceResult> fromRawCallTranslationDeviceResult(std::uint8_t raw);
/// Never fails: every code the device may send that has no case of its own is `unknown`.
CallTranslationDeviceResult fromRawProtocolValueCallTranslationDeviceResult(std::uint8_t raw);

/// What the device tells when call translation started.
struct CallTranslationOpenInfo {
    std::uint32_t timestamp = 0;
    std::string phoneNumber;

    friend bool operator==(const CallTranslationOpenInfo&, const CallTranslationOpenInfo&) = default;
};

/// The device's call-translation answer as decoded from its frame.
struct CallTranslationDeviceResponse {
    CallTranslationDeviceResult result = CallTranslationDeviceResult::unknown;
    std::optional<CallTranslationOpenInfo> openInfo;

    friend bool operator==(const CallTranslationDeviceResponse&,
                           const CallTranslationDeviceResponse&) = default;
};

/// One packet of the call-translation audio channel cut into the two sides of the call.
struct CallTranslationAudioFrame {
    std::optional<Bytes> nearOpus;
    std::optional<Bytes> farOpus;

    friend bool operator==(const CallTranslationAudioFrame&, const CallTranslationAudioFrame&) = default;
};

/// A call-translation notice of the device.
struct CallTranslationDeviceEvent {
    struct OpenSuccess {
        CallTranslationOpenInfo info;
        friend bool operator==(const OpenSuccess&, const OpenSuccess&) = default;
    };
    struct Error {
        CallTranslationDeviceResult result = CallTranslationDeviceResult::unknown;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct AudioFrame {
        CallTranslationAudioFrame frame;
        friend bool operator==(const AudioFrame&, const AudioFrame&) = default;
    };
    struct CallEnded {
        friend bool operator==(const CallEnded&, const CallEnded&) = default;
    };
    struct BtNotConnected {
        friend bool operator==(const BtNotConnected&, const BtNotConnected&) = default;
    };
    struct AudioNotOnDevice {
        friend bool operator==(const AudioNotOnDevice&, const AudioNotOnDevice&) = default;
    };

    std::variant<OpenSuccess, Error, AudioFrame, CallEnded, BtNotConnected, AudioNotOnDevice> value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const CallTranslationDeviceEvent&, const CallTranslationDeviceEvent&) = default;
};

}  // namespace qzble
