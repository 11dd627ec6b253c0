#pragma once

#include <cstdint>
#include <string_view>

#include "qzble/features/extras/QZAvailableMemoryResource.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Builder of the device commands that belong to no single feature: watch-face block frames,
/// custom-dial and screensaver frames, app-market commands, the storage query, the high-speed
/// switch and the phone-MTU query. Stateless and pure; usable from any thread.
///
/// Every command needs no packetizing and has a time-out of 5 s. A field that takes one or two
/// bytes refuses a value outside 0...255 or 0...65535 with std::invalid_argument naming the
/// field, so no frame is ever built from a value that does not fit; the operations documented as
/// clamping or saturating never refuse.
struct ExtrasCommandBuilder {
    /// AB, payload size + 2 (big-endian), FF, command, payload. A payload over 65,533 bytes is
    /// refused (std::invalid_argument).
    static Bytes makeLegacyCommand(std::uint8_t command, ByteView payload);

    // ---- short block frames (no AB/EA header) ----
    /// B0, length, index, crc (16 bits each), status (1/0), binSize's low 32 bits. The answer, when
    /// expected, is matched on command 0xB0.
    BLECommand sendDialSerial(std::int64_t length, std::int64_t index, std::int64_t crc, std::int64_t binSize,
                              bool status, bool expectsResponse) const;
    /// AF, mtu - 3, index, then the first min(chunk size, mtu - 8) bytes of `chunk`; mtu >= 8.
    BLECommand sendDialData(ByteView chunk, std::int64_t index, std::int64_t mtu) const;
    /// AD, dataLength, seq, crc (16 bits each), status (1/0), size's low 32 bits.
    BLECommand startScreensaver(std::int64_t dataLength, std::int64_t seq, std::int64_t crc,
                                std::int64_t size, bool status) const;
    /// The 12-byte 0xAD frame with saturating fields: never refuses.
    BLECommand startSicheCustomDialTransfer(std::int64_t dataLength, std::int64_t seq, std::int64_t crc,
                                            std::int64_t end, std::int64_t fileSize) const;
    /// AE, chunk size + 2, index, chunk; the chunk holds at most 253 bytes.
    BLECommand sendSegmentedData(ByteView chunk, std::int64_t index) const;
    /// E5, length, index, crc (16 bits each), status (1/0), binSize's low 32 bits.
    BLECommand sendCodeSerial(std::int64_t length, std::int64_t index, std::int64_t crc, std::int64_t binSize,
                              bool status) const;
    /// E6, mtu, index, then the first min(chunk size, mtu - 5) bytes of `chunk`; mtu >= 5.
    BLECommand sendCodeData(ByteView chunk, std::int64_t index, std::int64_t mtu) const;

    // ---- standard frames ----
    /// AB 00 07 FF 9C r g b font location: the colour comes first.
    BLECommand setScreensaverStyle(std::int64_t font, std::int64_t location, std::int64_t r, std::int64_t g,
                                   std::int64_t b) const;
    BLECommand setHighSpeedMode(bool on) const;
    BLECommand setAppMarket(ByteView data) const;
    BLECommand setAppMarketSupportType(std::int64_t type) const;
    /// Each value clamped to 0...255.
    BLECommand marketInstall(std::int64_t typeID, std::int64_t data, std::int64_t weChatPaySwitch) const;
    BLECommand getAppMarketType() const;
    BLECommand getPhoneMTU(bool flag) const;

    // ---- extended frames ----
    BLECommand setCustomDialStyle(std::int64_t colorR, std::int64_t colorG, std::int64_t colorB,
                                  std::int64_t style, std::int64_t location, std::int64_t functionType) const;
    BLECommand getAppList() const;
    /// The name in UTF-8; a name that is not valid UTF-8 counts as empty.
    BLECommand uninstallApp(std::string_view name) const;
    BLECommand queryWatchMemory(QZAvailableMemoryResource resource) const;
    BLECommand nfcTransferStatus(std::int64_t status, bool isSuccess) const;
    BLECommand setWallpaperDial(std::int64_t type, bool isFail) const;
    BLECommand getDeviceSize() const;
    BLECommand setScreensaverExtensionType(std::int64_t type) const;
    BLECommand setScreensaverModuleStyles(std::int64_t middle, std::int64_t bottomLeft,
                                          std::int64_t bottomMiddle, std::int64_t bottomRight) const;
};

}  // namespace qzble
