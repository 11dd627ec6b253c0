/*
 * Declares the gender enumeration with its text conversions, defined in QZGender.cpp.
 */
#pragma once

#include <optional>
#include <string_view>

namespace qzble {

enum class QZGender { male, female, unknown };

std::string_view toString(QZGender value);
std::optional<QZGender> QZGenderFromString(std::string_view text);

}  // namespace qzble
