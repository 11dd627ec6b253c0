/*
 * Holds exactly one of eight requests or reports of the chat assistant. Each case is its own small
 * struct, so equality compares which case is held and then its fields. Cases carry either nothing
 * or a single field, except the label selection, which pairs a type with text content.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace qzble {

/// A request or report of the device's chat assistant.
struct ChatGPTEvent {
    struct RecordingStatus {
        std::int64_t status = 0;
        friend bool operator==(const RecordingStatus&, const RecordingStatus&) = default;
    };
    struct RecordingLanguage {
        std::int64_t language = 0;
        friend bool operator==(const RecordingLanguage&, const RecordingLanguage&) = default;
    };
    // Unlike the 64-bit fields of the other cases, this support flag is kept as a single byte.
    struct SupportStream {
        std::uint8_t support = 0;
        friend bool operator==(const SupportStream&, const SupportStream&) = default;
    };
    struct QaSelectLabel {
        std::int64_t type = 0;
        std::string content;
        friend bool operator==(const QaSelectLabel&, const QaSelectLabel&) = default;
    };
    struct QaSelectTopic {
        std::int64_t index = 0;
        friend bool operator==(const QaSelectTopic&, const QaSelectTopic&) = default;
    };
    struct QaReQuestion {
        std::int64_t type = 0;
        friend bool operator==(const QaReQuestion&, const QaReQuestion&) = default;
    };
    struct RequestMessageCount {
        friend bool operator==(const RequestMessageCount&, const RequestMessageCount&) = default;
    };
    struct QaTopicRequest {
        friend bool operator==(const QaTopicRequest&, const QaTopicRequest&) = default;
    };

    // A default-constructed event holds RecordingStatus with status 0, since that is the variant's
    // first alternative.
    std::variant<RecordingStatus, RecordingLanguage, SupportStream, QaSelectLabel, QaSelectTopic,
                 QaReQuestion, RequestMessageCount, QaTopicRequest>
        value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    // Returns null when a different case is held, so callers test the pointer before reading
    // fields.
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const ChatGPTEvent&, const ChatGPTEvent&) = default;
};

}  // namespace qzble
