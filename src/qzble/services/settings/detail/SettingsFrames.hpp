#pragma once

// Frame assembly and argument conversion shared by the settings builders and services.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/FrameCodec.hpp"

namespace qzble::settings_detail {

using commands::checkedByte;
using commands::checkedU16;
using commands::clampedByte;
using commands::flag;
using commands::needsPacketizing;
using commands::refuse;
using frame::kExtendedHeader;
using frame::kFeatureChannel;
using frame::kLegacyMarker;
using frame::kStandardHeader;
using frame::kSystemChannel;

inline constexpr std::uint8_t kSettingsMarker = 0x01;
inline constexpr double kCommandTimeout = 5.0;

/// What the interval reminder command sets.
inline constexpr std::uint8_t kHeartRateReminder = 1;
inline constexpr std::uint8_t kOverlookReminder = 2;
/// Kinds of the composite reminders.
inline constexpr std::uint8_t kSportKind = 0;
inline constexpr std::uint8_t kMedicineKind = 1;
inline constexpr std::uint8_t kBookKind = 2;
inline constexpr std::uint8_t kTravelKind = 3;

/// Header, 16-bit length of everything after byte 2, channel, command, payload. Refuses a
/// payload the length field cannot describe.
Bytes buildFrame(std::uint8_t header, std::uint8_t channel, std::uint8_t command, ByteView payload);

BLECommand command(Bytes data, bool expectsResponse, std::optional<std::uint8_t> expectedHeader,
                   std::optional<std::uint8_t> expectedCommand);

/// AB .. FF cmd: no response, matched by its command byte.
BLECommand legacySetter(std::uint8_t cmd, ByteView payload);
/// AB .. FF cmd: awaits the answer with the same command byte.
BLECommand legacyQuery(std::uint8_t cmd, ByteView payload);
/// EA .. FF cmd (settings family): no response, any extended frame matches.
BLECommand settingsFrame(std::uint8_t cmd, ByteView payload);
/// EA .. 00 cmd (feature family): no response, any extended frame matches.
BLECommand featureFrame(std::uint8_t cmd, ByteView payload);
/// Sends the commands one after the other, each awaited before the next; the first failure
/// ends the call with the executor's error and nothing after it is sent. Answers are dropped.
void executeInOrder(BLECommandExecutor& executor, const std::vector<BLECommand>& commands);

}  // namespace qzble::settings_detail
