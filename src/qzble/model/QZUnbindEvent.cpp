/*
 * Converts QZUnbindState to and from its text name through one name table. The table is kept in
 * the enum's declaration order, because toString indexes it by the state's underlying value.
 */
#include "qzble/model/QZUnbindEvent.hpp"

#include <array>

#include "qzble/support/EnumNames.hpp"

namespace qzble {

namespace {
constexpr std::array<std::string_view, 6> kStateNames{"starting",      "commandSent", "commandSkipped",
                                                      "disconnecting", "completed",   "failed"};
}

std::string_view toString(QZUnbindState value) {
    return kStateNames[static_cast<std::size_t>(value)];
}

std::optional<QZUnbindState> QZUnbindStateFromString(std::string_view text) {
    return enumFromName<QZUnbindState>(kStateNames, text);
}

}  // namespace qzble
