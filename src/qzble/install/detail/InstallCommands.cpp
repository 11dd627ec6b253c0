/*
 * Builds the install flows' device commands. Most are raw frames wrapped by `noAnswer`, and the
 * rest come from the extras builder. The style commands differ in how they treat out-of-range
 * values: the ai form clamps each value, while the legacy form refuses one with
 * std::invalid_argument. Nothing here sends a command.
 */
#include "qzble/install/detail/InstallCommands.hpp"

#include <stdexcept>

#include "qzble/features/extras/ExtrasCommandBuilder.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble::detail {

using commands::clampedByte;

namespace {

// A complete frame sent in one write with a timeout of 5.0, matched against `header` when one is
// given.
BLECommand noAnswer(Bytes data, std::optional<std::uint8_t> header = std::nullopt) {
    BLECommand command;
    command.data = std::move(data);
    command.requiresPacketizing = false;
    command.expectedResponseHeader = header;
    command.timeout = 5.0;
    return command;
}

// For example, colorR 300 throws "custom dial style: colorR 300 is outside 0...255".
std::uint8_t checkedByte(std::int64_t value, const char* field) {
    if (value < 0 || value > 255)
        throw std::invalid_argument(std::string("custom dial style: ") + field + " " + std::to_string(value) +
                                    " is outside 0...255");
    return static_cast<std::uint8_t>(value);
}

}  // namespace

BLECommand customDialControl(std::uint8_t status) {
    // The first four arguments are zero, so `status` is the only value the frame carries.
    return ExtrasCommandBuilder{}.startSicheCustomDialTransfer(0, 0, 0, 0, status);
}

BLECommand customDialPuzzleFlag(bool isPuzzle) {
    // The payload 00 followed by 01 for a puzzle or 00 otherwise, sent on the feature channel as
    // command 0x08.
    const Bytes payload{0x00, static_cast<std::uint8_t>(isPuzzle ? 1 : 0)};
    return noAnswer(frame::extendedFrame(frame::kFeatureChannel, 0x08, payload));
}

BLECommand fileInstallStyleCommand(const CustomDialStyleConfig& style) {
    const ExtrasCommandBuilder builder;
    // Only `dialClass` 2 takes the extended form; every other class gets the screensaver form,
    // whose arguments put functionType and location before the colours.
    if (style.dialClass == 2) {
        return builder.setCustomDialStyle(style.colorR, style.colorG, style.colorB, style.style,
                                          style.location, style.functionType);
    }
    return builder.setScreensaverStyle(style.functionType, style.location, style.colorR, style.colorG,
                                       style.colorB);
}

BLECommand customDialStyleCommand(const CustomDialStyleConfig& c, CustomDialStyleMode mode) {
    switch (mode) {
        // The new form is built entirely by the extras builder.
        case CustomDialStyleMode::new_:
            return ExtrasCommandBuilder{}.setCustomDialStyle(c.colorR, c.colorG, c.colorB, c.style,
                                                             c.location, c.functionType);
        // The ai form is the legacy 0x9C command with each value clamped and a trailing 0x01.
        case CustomDialStyleMode::ai: {
            const Bytes payload{clampedByte(c.colorR), clampedByte(c.colorG),   clampedByte(c.colorB),
                                clampedByte(c.style),  clampedByte(c.location), 0x01};
            return noAnswer(ExtrasCommandBuilder::makeLegacyCommand(0x9C, payload));
        }
        case CustomDialStyleMode::legacy:
            // The legacy form, like any mode not listed above, is built after the switch.
            break;
    }
    // Elements of a braced list are evaluated left to right, so the first out-of-range field in
    // this order is the one the exception names.
    const Bytes payload{checkedByte(c.colorR, "colorR"), checkedByte(c.colorG, "colorG"),
                        checkedByte(c.colorB, "colorB"), checkedByte(c.style, "style"),
                        checkedByte(c.location, "location")};
    return noAnswer(ExtrasCommandBuilder::makeLegacyCommand(0x9C, payload));
}

BLECommand avatarResult(const std::string& nickname, std::uint8_t status) {
    Bytes name;
    // Each UTF-16 unit becomes two bytes, high byte first; a character outside the BMP takes two
    // units, i.e. four bytes.
    for (char16_t unit : toUtf16(nickname)) {
        name.push_back(static_cast<std::uint8_t>(unit >> 8));
        name.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    }
    // The length has to fit in one byte. At two bytes per unit, 127 units make 254 bytes and pass,
    // while 128 units make 256 bytes and are refused.
    if (name.size() > 255) throw std::invalid_argument("avatar nickname longer than 127 UTF-16 units");
    // The layout is 01, status, two zero bytes for the avatar CRC, the name length, then the name.
    Bytes payload{0x01, status, 0x00, 0x00, static_cast<std::uint8_t>(name.size())};
    payload.insert(payload.end(), name.begin(), name.end());
    auto command =
        noAnswer(frame::encodeFrame(frame::kExtendedHeader, 0xFF, 0x74, payload), frame::kExtendedHeader);
    // Only a frame longer than 20 bytes is split into packets.
    command.requiresPacketizing = command.data.size() > 20;
    return command;
}

}  // namespace qzble::detail
