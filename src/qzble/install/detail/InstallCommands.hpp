#pragma once

// Device commands the install flows send besides those of the extras builder.

#include <cstdint>
#include <string>

#include "qzble/install/FileInstallTypes.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/model/CustomDialStyleMode.hpp"

namespace qzble::detail {

/// The 12-byte custom-dial control frame AD, ten zero bytes, status (0 start, 1 success,
/// 2 failure); answered with command 0xAD.
BLECommand customDialControl(std::uint8_t status);
inline BLECommand customDialReport(bool success) {
    return customDialControl(success ? 1 : 2);
}

/// EA 00 04 00 08 00 p: whether a normal custom dial is a puzzle; no answer.
BLECommand customDialPuzzleFlag(bool isPuzzle);

/// The style command of the file install service: the extended form for `dialClass` 2, else
/// AB 00 07 FF 9C R G B functionType location. Throws std::invalid_argument for a value outside
/// 0...255.
BLECommand fileInstallStyleCommand(const CustomDialStyleConfig& style);

/// The dial service's style command in its three generations (legacy, new, ai). The ai form clamps
/// each value; the other two refuse a value outside 0...255 with std::invalid_argument.
BLECommand customDialStyleCommand(const CustomDialStyleConfig& config, CustomDialStyleMode mode);

/// The user-name command reporting an avatar install: the nickname, avatar CRC 0 and `status`
/// (0 success, 1 failure).
BLECommand avatarResult(const std::string& nickname, std::uint8_t status);

}  // namespace qzble::detail
