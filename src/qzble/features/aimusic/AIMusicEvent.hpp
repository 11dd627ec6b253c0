/*
 * A tagged value for the four AI-music requests that AIMusicCommandBuilder::parseResponse decodes.
 * It holds them in a std::variant with is and get_if helpers and defaulted equality.
 */
#pragma once

#include <cstdint>
#include <variant>

namespace qzble {

/// A request of the device's AI music (read from the session's raw-data stream; no device event
/// carries it).
struct AIMusicEvent {
    struct RequestSubCategoryList {
        // Byte 6 of a key 0x0F frame.
        std::int64_t subCategoryId = 0;
        friend bool operator==(const RequestSubCategoryList&, const RequestSubCategoryList&) = default;
    };
    struct PlayAudio {
        // Read from bytes 6, 7-8 (big-endian) and 9 of a key 0x10 frame.
        std::int64_t subCategoryId = 0;
        std::int64_t songId = 0;
        std::int64_t operation = 0;
        friend bool operator==(const PlayAudio&, const PlayAudio&) = default;
    };
    struct PlayControl {
        // Byte 6 of a key 0x11 frame.
        std::int64_t operation = 0;
        friend bool operator==(const PlayControl&, const PlayControl&) = default;
    };
    // Has no fields, so any two values compare equal.
    struct SearchSwitchRequest {
        friend bool operator==(const SearchSwitchRequest&, const SearchSwitchRequest&) = default;
    };

    std::variant<RequestSubCategoryList, PlayAudio, PlayControl, SearchSwitchRequest> value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        // Returns nullptr when the event holds another case.
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const AIMusicEvent&, const AIMusicEvent&) = default;
};

}  // namespace qzble
