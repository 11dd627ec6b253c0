#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "qzble/support/UUID.hpp"

namespace qzble {

/// Connection numbers per peripheral. Lives as long as the transport, across central-manager
/// replacements. Confined to the transport's queue; no lock.
class PeripheralGenerationSequence {
  public:
    /// The generation for a new connection of `peripheralID`: the stored next number, or `floor`
    /// when that is greater (the client's attempt generation). Generations of one peripheral
    /// therefore strictly increase and never fall below the client's own numbering.
    std::uint64_t next(const UUID& peripheralID, std::optional<std::uint64_t> floor = std::nullopt);

    /// The next generation of each peripheral.
    std::unordered_map<UUID, std::uint64_t> nextByPeripheralID;
};

}  // namespace qzble
