/*
 * Holds exactly one of four requests or reports of the generated-content feature. The
 * record-status and build cases carry 64-bit fields that default to zero, and the two request
 * cases carry no data. Equality first compares which case is held, then that case's fields.
 */
#pragma once

#include <cstdint>
#include <variant>

namespace qzble {

/// A request or report of the device's generated-content feature.
struct AIGCEvent {
    struct RecordStatus {
        std::int64_t status = 0;
        std::int64_t maxContentLen = 0;
        friend bool operator==(const RecordStatus&, const RecordStatus&) = default;
    };
    struct BuildRequest {
        std::int64_t type = 0;
        friend bool operator==(const BuildRequest&, const BuildRequest&) = default;
    };
    struct RequestForegroundStatus {
        friend bool operator==(const RequestForegroundStatus&, const RequestForegroundStatus&) = default;
    };
    struct RequestCurrentStyle {
        friend bool operator==(const RequestCurrentStyle&, const RequestCurrentStyle&) = default;
    };

    std::variant<RecordStatus, BuildRequest, RequestForegroundStatus, RequestCurrentStyle> value;

    // is answers which case is held. get_if gives a pointer into the variant, or null when a
    // different case is held.
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const AIGCEvent&, const AIGCEvent&) = default;
};

}  // namespace qzble
