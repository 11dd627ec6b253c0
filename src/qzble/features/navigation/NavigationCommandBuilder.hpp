#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/model/QZNavigationEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Commands and device frames of navigation (extended command 0x09, and 0x17 keys 0x04, 0x05).
/// No command expects an answer. "Clamped" fields take any value (below 0 is 0, above 255 is
/// 255); the others must lie in 0-255 and are refused with `protocolInvalid` otherwise. Cut texts
/// are cut by user-perceived characters, never inside one.
struct NavigationCommandBuilder {
    BLECommand queryDeviceType() const;
    BLECommand sendMapMode(std::int64_t mode) const;
    /// The destination is sent whole.
    BLECommand sendNavigationAction(std::int64_t navModel, std::int64_t status, std::int64_t flag,
                                    const std::string& destination) const;
    /// Clamped; the first 8 characters of the destination, with the cut flag set when 8 are kept.
    BLECommand sendMapNaviStatus(std::int64_t naviType, std::int64_t status,
                                 const std::string& destination) const;
    BLECommand sendNavigationData(std::int64_t orientation, bool flag, const std::string& description) const;
    /// Clamped; the first 30 characters of the destination, with the cut flag set when 30 are kept.
    BLECommand sendMapNaviData(std::int64_t direction, const std::string& destination) const;
    BLECommand sendCompassOrientation(std::int64_t orientation) const;
    BLECommand sendMapNaviDirection(std::int64_t direction) const;
    BLECommand sendNaviTransferOverState(std::int64_t state) const;
    BLECommand sendNaviState(std::int64_t state, std::int64_t error, std::int64_t frame) const;

    /// Decodes one inbound frame; an empty list for anything that is not a navigation report.
    static std::vector<QZNavigationEvent> parseResponse(ByteView frame);
};

}  // namespace qzble
