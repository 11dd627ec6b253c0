/*
 * Converts the gender enumeration to and from its lowercase names. Parsing compares the text
 * exactly against each enumerator's name in turn, so an unmatched or differently cased text yields
 * no value.
 */
#include "qzble/model/QZGender.hpp"

namespace qzble {

std::string_view toString(QZGender value) {
    switch (value) {
        case QZGender::male:
            return "male";
        case QZGender::female:
            return "female";
        case QZGender::unknown:
            return "unknown";
    }
    return "unknown";
}

std::optional<QZGender> QZGenderFromString(std::string_view text) {
    for (auto value : {QZGender::male, QZGender::female, QZGender::unknown}) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

}  // namespace qzble
