/*
 * Gives connection tokens a total order and a hash built from all three of their fields.
 */
#include "qzble/model/ConnectionToken.hpp"

#include <string>

namespace qzble {

std::strong_ordering operator<=>(const ConnectionToken& lhs, const ConnectionToken& rhs) {
    // Fields are compared in turn and the first difference decides. Generation therefore only
    // separates tokens that share both peripheral and session.
    if (auto order = lhs.peripheralID <=> rhs.peripheralID; order != 0) return order;
    if (auto order = lhs.sessionID.rawValue() <=> rhs.sessionID.rawValue(); order != 0) return order;
    return lhs.generation <=> rhs.generation;
}

}  // namespace qzble

std::size_t std::hash<qzble::ConnectionToken>::operator()(
    const qzble::ConnectionToken& token) const noexcept {
    // Mixes the three fields in declaration order (boost-style combine).
    std::size_t seed = std::hash<qzble::UUID>{}(token.peripheralID);
    const auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    // The session ID enters the hash through its raw text, the same text the ordering compares.
    mix(std::hash<std::string>{}(token.sessionID.rawValue()));
    mix(std::hash<std::uint64_t>{}(token.generation));
    return seed;
}
