/*
 * Declares the recording-stream enums with their byte conversions and RecordEvent, the variant
 * that the record builder's parser returns for each decoded frame.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace qzble {

/// Result type of one piece of recording stream text.
enum class RecordStreamResultType : std::uint8_t {
    // The enumerator values are the bytes written on the wire by rawValue.
    failed = 0,
    success = 1,
    noMicPermission = 2,
    begin = 3,
    replaying = 4,
};

std::uint8_t rawValue(RecordStreamResultType type);
std::optional<RecordStreamResultType> fromRawRecordStreamResultType(std::uint8_t raw);

/// Whether more pieces of stream text follow.
enum class RecordStreamSendStatus : std::uint8_t {
    sending = 0,
    end = 1,
};

std::uint8_t rawValue(RecordStreamSendStatus status);
std::optional<RecordStreamSendStatus> fromRawRecordStreamSendStatus(std::uint8_t raw);

/// A recording report of the device.
struct RecordEvent {
    // Widened to 64 bits from the one-byte type and state and the two-byte big-endian maxNum of a
    // key 0x01 report.
    struct RecordControl {
        std::int64_t type = 0;
        std::int64_t state = 0;
        std::int64_t maxNum = 0;
        friend bool operator==(const RecordControl&, const RecordControl&) = default;
    };
    // Carries no data; only its presence matters.
    struct StopStreamSend {
        friend bool operator==(const StopStreamSend&, const StopStreamSend&) = default;
    };

    std::variant<RecordControl, StopStreamSend> value;

    // Tests which case the variant holds without throwing.
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    // Equal only when both hold the same case with equal fields.
    friend bool operator==(const RecordEvent&, const RecordEvent&) = default;
};

}  // namespace qzble
