/*
 * Models each message of the device's translation feature as one case of a variant: three cases
 * carry integer fields and one carries none. is<Case>() tests which case is held, and
 * get_if<Case>() gives a pointer to it, or null for any other case.
 */
#pragma once

#include <cstdint>
#include <variant>

namespace qzble {

/// A request or report of the device's translation feature.
struct TranslateEvent {
    struct ReceiveLang {
        std::int64_t from = 0;
        std::int64_t to = 0;
        friend bool operator==(const ReceiveLang&, const ReceiveLang&) = default;
    };
    struct TtsResult {
        std::int64_t result = 0;
        friend bool operator==(const TtsResult&, const TtsResult&) = default;
    };
    struct TtsSupportCheck {
        std::int64_t langType = 0;
        friend bool operator==(const TtsSupportCheck&, const TtsSupportCheck&) = default;
    };
    struct RequestLangTypes {
        friend bool operator==(const RequestLangTypes&, const RequestLangTypes&) = default;
    };

    // A default-constructed event holds ReceiveLang with both fields 0.
    std::variant<ReceiveLang, TtsResult, TtsSupportCheck, RequestLangTypes> value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const TranslateEvent&, const TranslateEvent&) = default;
};

}  // namespace qzble
