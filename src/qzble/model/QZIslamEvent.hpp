/*
 * Holds one religious-practice request as a tagged value. Each case is its own small struct of
 * integer fields, and the variant holds exactly one of them. Hosts test the case with is<Case>()
 * and read it through get_if<Case>(), which returns null for any other case. Defaulted equality
 * compares the active case first and then its fields.
 */
#pragma once

#include <cstdint>
#include <variant>

namespace qzble {

/// A request of the device's religious-practice features.
struct QZIslamEvent {
    struct RosaryData {
        std::int64_t year = 0;
        std::int64_t month = 0;
        std::int64_t day = 0;
        std::int64_t count = 0;
        friend bool operator==(const RosaryData&, const RosaryData&) = default;
    };
    struct QuranRequest {
        std::int64_t sura = 0;
        std::int64_t aya = 0;
        std::int64_t idNum = 0;
        std::int64_t direction = 0;
        friend bool operator==(const QuranRequest&, const QuranRequest&) = default;
    };
    struct ScenesRequest {
        std::int64_t segmentID = 0;
        friend bool operator==(const ScenesRequest&, const ScenesRequest&) = default;
    };
    struct PrayRequest {
        std::int64_t scene = 0;
        std::int64_t sura = 0;
        std::int64_t aya = 0;
        std::int64_t idNum = 0;
        std::int64_t direction = 0;
        friend bool operator==(const PrayRequest&, const PrayRequest&) = default;
    };
    struct AudioBroadcast {
        std::int64_t broadcast = 0;
        std::int64_t chapterFlag = 0;
        friend bool operator==(const AudioBroadcast&, const AudioBroadcast&) = default;
    };
    // Carries no data: the case alone is the request, and any two such events compare equal.
    struct RequestKaabaInfo {
        friend bool operator==(const RequestKaabaInfo&, const RequestKaabaInfo&) = default;
    };

    // A default-constructed event holds RosaryData with every field zero, because that is the
    // variant's first alternative.
    std::variant<RosaryData, QuranRequest, ScenesRequest, PrayRequest, AudioBroadcast, RequestKaabaInfo>
        value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const QZIslamEvent&, const QZIslamEvent&) = default;
};

}  // namespace qzble
