/*
 * Turns typed arguments into ready-to-send BLECommand values in three frame families: short block
 * frames written byte by byte here, legacy AB frames through makeLegacyCommand and
 * frame::standardFrame, and extended frames on the feature channel through frame::extendedFrame.
 * Every command passes through the one `command` helper, which fixes the shared settings, while
 * `block` and `extended` choose how the answer is recognised. Range checks run while the bytes are
 * written, so a refused field throws before any command exists. Nothing is kept between calls.
 */
#include "qzble/features/extras/ExtrasCommandBuilder.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/support/ByteWriter.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

using commands::clampedByte;

namespace {

constexpr double kTimeout = 5.0;

// Single throw point for every range check, so each refusal reads alike, e.g. "extras command:
// index 70000 is outside 0...65535".
[[noreturn]] void refuse(const char* field, std::int64_t value, const char* range) {
    throw std::invalid_argument(std::string("extras command: ") + field + " " + std::to_string(value) +
                                " is outside " + range);
}

std::uint8_t u8(std::int64_t value, const char* field) {
    if (value < 0 || value > 0xFF) refuse(field, value, "0...255");
    return static_cast<std::uint8_t>(value);
}

// Checked narrowing: a negative or too-large value throws instead of wrapping, so -1 never goes
// out as FF FF.
std::uint16_t u16(std::int64_t value, const char* field) {
    if (value < 0 || value > 0xFFFF) refuse(field, value, "0...65535");
    return static_cast<std::uint16_t>(value);
}

/// Quotient then remainder by 256, each clamped to a byte: the plain big-endian value for
/// 0...65535, 00 00 below, FF and the low byte above.
void appendSaturated16(ByteWriter& writer, std::int64_t value) {
    // Worked: 300 gives 01 2C; 70000 gives quotient 273, clamped to FF, and remainder 112, so FF
    // 70; -5 gives 0 and -5 under truncating division, both clamped, so 00 00.
    writer.appendU8(clampedByte(value / 256)).appendU8(clampedByte(value % 256));
}

// Shared settings for every command: never packetized and a 5 s time-out. The answer is recognised
// by the header byte, by the command byte, or by neither when both are empty.
BLECommand command(Bytes data, bool expectsResponse, std::optional<std::uint8_t> header,
                   std::optional<std::uint8_t> responseCommand) {
    BLECommand out;
    out.data = std::move(data);
    out.requiresPacketizing = false;
    out.expectsResponse = expectsResponse;
    out.expectedResponseHeader = header;
    out.expectedResponseCommand = responseCommand;
    out.timeout = kTimeout;
    return out;
}

/// A block frame: no header to match, the answer is known by its command byte.
BLECommand block(Bytes data, std::uint8_t marker) {
    return command(std::move(data), true, std::nullopt, marker);
}

// Extended frames always record the extended header as the expected answer header, even when no
// answer is awaited.
BLECommand extended(Bytes data, bool expectsResponse) {
    return command(std::move(data), expectsResponse, frame::kExtendedHeader, std::nullopt);
}

// The 12-byte announce frame shared by 0xB0, 0xAD and 0xE5: marker, three checked 16-bit fields, a
// status byte, then size through uint64 so only its low 32 bits remain (4294967301 is sent as 5).
Bytes serialFrame(std::uint8_t marker, std::int64_t length, std::int64_t index, std::int64_t crc,
                  std::int64_t size, bool status) {
    return ByteWriter()
        .appendU8(marker)
        .appendU16(u16(length, "length"))
        .appendU16(u16(index, "index"))
        .appendU16(u16(crc, "crc"))
        .appendU8(status ? 1 : 0)
        .appendU32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(size)))
        .take();
}

Bytes featureFrame(std::uint8_t commandByte, std::initializer_list<std::uint8_t> payload) {
    const Bytes bytes(payload);
    return frame::extendedFrame(frame::kFeatureChannel, commandByte, bytes);
}

}  // namespace

// The size is checked before framing because the 16-bit length field counts two bytes beyond the
// payload and must not wrap; the limit itself is frame::kMaxPayload.
Bytes ExtrasCommandBuilder::makeLegacyCommand(std::uint8_t commandByte, ByteView payload) {
    if (payload.size() > frame::kMaxPayload) {
        throw std::invalid_argument("extras command: legacy payload of " + std::to_string(payload.size()) +
                                    " bytes does not fit the length field");
    }
    return frame::standardFrame(commandByte, payload);
}

BLECommand ExtrasCommandBuilder::sendDialSerial(std::int64_t length, std::int64_t index, std::int64_t crc,
                                                std::int64_t binSize, bool status,
                                                bool expectsResponse) const {
    // The response command 0xB0 is set only when an answer is awaited; with expectsResponse false
    // there is nothing to match.
    return command(serialFrame(0xB0, length, index, crc, binSize, status), expectsResponse, std::nullopt,
                   expectsResponse ? std::optional<std::uint8_t>(0xB0) : std::nullopt);
}

BLECommand ExtrasCommandBuilder::sendDialData(ByteView chunk, std::int64_t index, std::int64_t mtu) const {
    // The floor of 8 keeps the chunk count mtu - 8 non-negative, and the length field mtu - 3 must
    // fit 16 bits, so mtu runs 8...65538. Example: mtu 20 sends length 17 and at most 12 chunk
    // bytes after 5 header bytes, a 17-byte frame; a longer chunk is cut, not refused.
    if (mtu < 8) refuse("mtu", mtu, "8...65538");
    const auto length = u16(mtu - 3, "mtu - 3");
    const auto count = std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(mtu - 8));
    return block(ByteWriter()
                     .appendU8(0xAF)
                     .appendU16(length)
                     .appendU16(u16(index, "index"))
                     .appendBytes(chunk.first(count))
                     .take(),
                 0xAF);
}

BLECommand ExtrasCommandBuilder::startScreensaver(std::int64_t dataLength, std::int64_t seq, std::int64_t crc,
                                                  std::int64_t size, bool status) const {
    return block(serialFrame(0xAD, dataLength, seq, crc, size, status), 0xAD);
}

// Unlike startScreensaver nothing is refused: the three 16-bit fields saturate through
// appendSaturated16, `end` clamps to one byte and fileSize to 0...0xFFFFFFFF, so -1 becomes 0 and
// 5,000,000,000 becomes FF FF FF FF.
BLECommand ExtrasCommandBuilder::startSicheCustomDialTransfer(std::int64_t dataLength, std::int64_t seq,
                                                              std::int64_t crc, std::int64_t end,
                                                              std::int64_t fileSize) const {
    ByteWriter writer;
    writer.appendU8(0xAD);
    appendSaturated16(writer, dataLength);
    appendSaturated16(writer, seq);
    appendSaturated16(writer, crc);
    writer.appendU8(clampedByte(end));
    writer.appendU32(static_cast<std::uint32_t>(std::clamp<std::int64_t>(fileSize, 0, 0xFFFFFFFF)));
    return block(writer.take(), 0xAD);
}

BLECommand ExtrasCommandBuilder::sendSegmentedData(ByteView chunk, std::int64_t index) const {
    // 253 is the largest chunk for which the one-byte length, chunk size + 2, still fits: 253 + 2
    // = 255.
    if (chunk.size() > 253) refuse("segment size", static_cast<std::int64_t>(chunk.size()), "0...253");
    return block(ByteWriter()
                     .appendU8(0xAE)
                     .appendU8(static_cast<std::uint8_t>(chunk.size() + 2))
                     .appendU16(u16(index, "index"))
                     .appendBytes(chunk)
                     .take(),
                 0xAE);
}

BLECommand ExtrasCommandBuilder::sendCodeSerial(std::int64_t length, std::int64_t index, std::int64_t crc,
                                                std::int64_t binSize, bool status) const {
    return block(serialFrame(0xE5, length, index, crc, binSize, status), 0xE5);
}

BLECommand ExtrasCommandBuilder::sendCodeData(ByteView chunk, std::int64_t index, std::int64_t mtu) const {
    // Here the length field is mtu itself and five header bytes precede the chunk, so the frame
    // never exceeds mtu: mtu 20 sends at most 15 chunk bytes. mtu must also fit 16 bits.
    if (mtu < 5) refuse("mtu", mtu, "5...65535");
    const auto count = std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(mtu - 5));
    return block(ByteWriter()
                     .appendU8(0xE6)
                     .appendU16(u16(mtu, "mtu"))
                     .appendU16(u16(index, "index"))
                     .appendBytes(chunk.first(count))
                     .take(),
                 0xE6);
}

BLECommand ExtrasCommandBuilder::setScreensaverStyle(std::int64_t font, std::int64_t location, std::int64_t r,
                                                     std::int64_t g, std::int64_t b) const {
    const Bytes payload{u8(r, "r"), u8(g, "g"), u8(b, "b"), u8(font, "font"), u8(location, "location")};
    return command(makeLegacyCommand(0x9C, payload), false, std::nullopt, std::nullopt);
}

BLECommand ExtrasCommandBuilder::setHighSpeedMode(bool on) const {
    // kLegacyMarker precedes the on/off byte; getPhoneMTU uses the same two-byte layout under 0xA7
    // but awaits an answer.
    const Bytes payload{frame::kLegacyMarker, static_cast<std::uint8_t>(on ? 1 : 0)};
    return command(makeLegacyCommand(0x87, payload), false, std::nullopt, std::nullopt);
}

BLECommand ExtrasCommandBuilder::setAppMarket(ByteView data) const {
    // Four operations share command 0xC9 and differ in their leading payload bytes: 02 here, 00 00
    // for the support type, 03 00 for the type query, and the clamped typeID for marketInstall.
    // Only this one and getAppMarketType await an answer on 0xC9.
    Bytes payload{0x02};
    payload.insert(payload.end(), data.begin(), data.end());
    return command(makeLegacyCommand(0xC9, payload), true, std::nullopt, 0xC9);
}

BLECommand ExtrasCommandBuilder::setAppMarketSupportType(std::int64_t type) const {
    const Bytes payload{0x00, 0x00, u8(type, "type")};
    return command(makeLegacyCommand(0xC9, payload), false, std::nullopt, std::nullopt);
}

BLECommand ExtrasCommandBuilder::marketInstall(std::int64_t typeID, std::int64_t data,
                                               std::int64_t weChatPaySwitch) const {
    // Clamps rather than refuses, so 300 is sent as FF and -1 as 00.
    const Bytes payload{clampedByte(typeID), clampedByte(data), clampedByte(weChatPaySwitch)};
    return command(makeLegacyCommand(0xC9, payload), false, std::nullopt, std::nullopt);
}

BLECommand ExtrasCommandBuilder::getAppMarketType() const {
    const Bytes payload{0x03, 0x00};
    return command(makeLegacyCommand(0xC9, payload), true, std::nullopt, 0xC9);
}

BLECommand ExtrasCommandBuilder::getPhoneMTU(bool flag) const {
    const Bytes payload{frame::kLegacyMarker, static_cast<std::uint8_t>(flag ? 1 : 0)};
    return command(makeLegacyCommand(0xA7, payload), true, std::nullopt, 0xA7);
}

BLECommand ExtrasCommandBuilder::setCustomDialStyle(std::int64_t colorR, std::int64_t colorG,
                                                    std::int64_t colorB, std::int64_t style,
                                                    std::int64_t location, std::int64_t functionType) const {
    return extended(
        featureFrame(0x0D, {0x01, u8(colorR, "colorR"), u8(colorG, "colorG"), u8(colorB, "colorB"),
                            u8(style, "style"), u8(location, "location"), u8(functionType, "functionType")}),
        false);
}

BLECommand ExtrasCommandBuilder::getAppList() const {
    return extended(featureFrame(0x13, {0x01}), false);
}

BLECommand ExtrasCommandBuilder::uninstallApp(std::string_view name) const {
    Bytes payload{0x02};
    // A name that fails the UTF-8 check is left out without an error, leaving the payload 02
    // alone; the command still awaits an answer.
    const ByteView bytes = asByteView(name);
    if (isValidUtf8(bytes)) payload.insert(payload.end(), bytes.begin(), bytes.end());
    return extended(frame::extendedFrame(frame::kFeatureChannel, 0x13, payload), true);
}

BLECommand ExtrasCommandBuilder::queryWatchMemory(QZAvailableMemoryResource resource) const {
    using R = QZAvailableMemoryResource;
    // The zero start values are sent only for a value outside the enumerators, which the switch
    // does not cover; the frame then carries 03 00 00.
    std::uint8_t area = 0;
    std::uint8_t kind = 0;
    // Gallery, ring and aiAlbum share area 01 with app and differ only in the kind byte.
    switch (resource) {
        case R::dial:
            area = 0x00, kind = 0x0A;
            break;
        case R::app:
            area = 0x01, kind = 0x0B;
            break;
        case R::music:
            area = 0x02, kind = 0x0C;
            break;
        case R::ebook:
            area = 0x03, kind = 0x0D;
            break;
        case R::barrage:
            area = 0x04, kind = 0x0E;
            break;
        case R::gallery:
            area = 0x01, kind = 0x0F;
            break;
        case R::ring:
            area = 0x01, kind = 0x10;
            break;
        case R::aiAlbum:
            area = 0x01, kind = 0x12;
            break;  // 0x12, not 0x11: the device's numbering
    }
    return extended(featureFrame(0x02, {0x03, area, kind}), false);
}

BLECommand ExtrasCommandBuilder::nfcTransferStatus(std::int64_t status, bool isSuccess) const {
    // Success goes out as 0 and failure as 1; setWallpaperDial builds the same 0x0F layout, where
    // isFail true is likewise 1.
    return extended(
        featureFrame(0x0F, {0x01, 0x00, u8(status, "status"), static_cast<std::uint8_t>(isSuccess ? 0 : 1)}),
        false);
}

BLECommand ExtrasCommandBuilder::setWallpaperDial(std::int64_t type, bool isFail) const {
    return extended(
        featureFrame(0x0F, {0x01, 0x00, u8(type, "type"), static_cast<std::uint8_t>(isFail ? 1 : 0)}), false);
}

BLECommand ExtrasCommandBuilder::getDeviceSize() const {
    // One of the two extended commands here that awaits an answer, with uninstallApp; the others
    // are sent without waiting.
    return extended(featureFrame(0x14, {0x01}), true);
}

BLECommand ExtrasCommandBuilder::setScreensaverExtensionType(std::int64_t type) const {
    return extended(featureFrame(0x08, {0x00, u8(type, "type")}), false);
}

BLECommand ExtrasCommandBuilder::setScreensaverModuleStyles(std::int64_t middle, std::int64_t bottomLeft,
                                                            std::int64_t bottomMiddle,
                                                            std::int64_t bottomRight) const {
    return extended(featureFrame(0x0A, {0x01, u8(middle, "middle"), u8(bottomLeft, "bottomLeft"),
                                        u8(bottomMiddle, "bottomMiddle"), u8(bottomRight, "bottomRight")}),
                    false);
}

}  // namespace qzble
