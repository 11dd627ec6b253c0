/*
 * Models each message of the device's messaging-app quick-reply feature as one case of a variant.
 * The cases with fields carry what that message holds, and the empty cases only mark which request
 * arrived. Callers test the case with is<Case>() and read it with get_if<Case>(), which gives null
 * for any other case. Equality compares the held case first and then its fields.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qzble {

/// A quick-reply request or report of the messaging app on the device.
struct QZWechatReplyEvent {
    struct ReplyRequested {
        std::string title;
        std::string content;
        // Optional, so a reply request can be built with or without a type, and a request with no
        // type compares unequal to one that has a type.
        std::optional<std::int64_t> messageType;
        friend bool operator==(const ReplyRequested&, const ReplyRequested&) = default;
    };
    struct VerificationCodeReceived {
        std::string code;
        friend bool operator==(const VerificationCodeReceived&, const VerificationCodeReceived&) = default;
    };
    struct EmojiCapacityReported {
        std::int64_t availableBytes = 0;
        std::int64_t imageCount = 0;
        std::int64_t availableCount = 0;
        friend bool operator==(const EmojiCapacityReported&, const EmojiCapacityReported&) = default;
    };
    struct VoiceRequested {
        std::uint64_t messageID = 0;
        friend bool operator==(const VoiceRequested&, const VoiceRequested&) = default;
    };
    struct LoginStateRequested {
        friend bool operator==(const LoginStateRequested&, const LoginStateRequested&) = default;
    };
    struct QrCodeRequested {
        friend bool operator==(const QrCodeRequested&, const QrCodeRequested&) = default;
    };
    struct LoginCancelled {
        friend bool operator==(const LoginCancelled&, const LoginCancelled&) = default;
    };
    struct AvatarRequested {
        friend bool operator==(const AvatarRequested&, const AvatarRequested&) = default;
    };
    struct LogoutRequested {
        friend bool operator==(const LogoutRequested&, const LogoutRequested&) = default;
    };
    struct CodeRefreshRequested {
        friend bool operator==(const CodeRefreshRequested&, const CodeRefreshRequested&) = default;
    };
    struct OpusSupportRequested {
        friend bool operator==(const OpusSupportRequested&, const OpusSupportRequested&) = default;
    };

    // A default-constructed event holds ReplyRequested with empty strings and no message type.
    std::variant<ReplyRequested, VerificationCodeReceived, EmojiCapacityReported, VoiceRequested,
                 LoginStateRequested, QrCodeRequested, LoginCancelled, AvatarRequested, LogoutRequested,
                 CodeRefreshRequested, OpusSupportRequested>
        value;

    // Case must be exactly one of the variant's listed types, or the call fails to compile.
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        // The pointer points into this event's own variant, so it stays valid only while the event
        // lives and keeps holding that case.
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const QZWechatReplyEvent&, const QZWechatReplyEvent&) = default;
};

}  // namespace qzble
