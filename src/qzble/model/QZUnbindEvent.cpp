#include "qzble/model/QZUnbindEvent.hpp"

#include <array>

namespace qzble {

namespace {
constexpr std::array<std::string_view, 6> kStateNames{"starting",      "commandSent", "commandSkipped",
                                                      "disconnecting", "completed",   "failed"};
}

std::string_view toString(QZUnbindState value) { return kStateNames[static_cast<std::size_t>(value)]; }

std::optional<QZUnbindState> QZUnbindStateFromString(std::string_view text) {
    for (std::size_t i = 0; i < kStateNames.size(); ++i)
        if (kStateNames[i] == text) return static_cast<QZUnbindState>(i);
    return std::nullopt;
}

}  // namespace qzble
