#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

/// Names one connection of one peripheral. Two connections of the same device differ by
/// `generation` alone, so stores keyed by token never confuse a link with its successor.
struct ConnectionToken {
    /// The platform identifier of the peripheral.
    UUID peripheralID;
    /// The device session the connection serves.
    QZBLESessionID sessionID;
    /// Connection number of this peripheral; strictly increasing per peripheral.
    std::uint64_t generation;

    ConnectionToken(UUID peripheralID, QZBLESessionID sessionID, std::uint64_t generation)
        : peripheralID(peripheralID), sessionID(std::move(sessionID)), generation(generation) {}

    friend bool operator==(const ConnectionToken&, const ConnectionToken&) = default;
    /// Peripheral ID, then session ID text, then generation.
    friend std::strong_ordering operator<=>(const ConnectionToken& lhs, const ConnectionToken& rhs);
};

}  // namespace qzble

template <>
struct std::hash<qzble::ConnectionToken> {
    std::size_t operator()(const qzble::ConnectionToken& token) const noexcept;
};
