/*
 * Sends host-made bytes as unanswered commands, either whole or cut into fixed-size parts queued
 * one after another.
 */
#include "qzble/services/settings/RawCommandService.hpp"

#include <algorithm>

#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"

namespace qzble {

void RawCommandService::sendRaw(const Bytes& data, bool split, std::int64_t splitNumber) const {
    if (!split || splitNumber < 1 || data.size() <= static_cast<std::uint64_t>(splitNumber)) {
        send(data);
        return;
    }
    const auto size = static_cast<std::size_t>(splitNumber);
    for (std::size_t offset = 0; offset < data.size(); offset += size) {
        // The last part takes the rest: 10 bytes split by 4 go out as 4, 4 and 2 bytes.
        const auto end = offset + std::min(size, data.size() - offset);
        send(Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                   data.begin() + static_cast<std::ptrdiff_t>(end)));
    }
}

void RawCommandService::send(Bytes part) const {
    executor_->execute(commands::unanswered(std::move(part)));
}

}  // namespace qzble
