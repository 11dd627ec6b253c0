#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "qzble/features/extras/ExtrasCommandBuilder.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;

/// The extras commands a host sends itself, over any executor (the session holds none). Each call
/// sends one command and drops the answer; the commands that expect an answer wait for it (5 s).
/// The executor's error passes unchanged; an argument the builder refuses fails with
/// `protocolInvalid` before anything is sent.
struct ExtrasService {
    ExtrasService(std::shared_ptr<BLECommandExecutor> executor, ExtrasCommandBuilder builder = {});

    /// Market data in one write, however long (the device reads it whole).
    void setAppMarket(ByteView data) const;
    void setAppMarketSupportType(std::int64_t type) const;
    void marketInstall(std::int64_t typeID, std::int64_t data, std::int64_t weChatPaySwitch) const;
    void getAppMarketType() const;
    void getAppList() const;
    /// The name in one write, however long.
    void uninstallApp(std::string_view name) const;
    void queryWatchMemory(QZAvailableMemoryResource resource) const;
    void nfcTransferStatus(std::int64_t status, bool isSuccess) const;
    void getDeviceSize() const;
    void startScreensaver(std::int64_t dataLength, std::int64_t seq, std::int64_t crc, std::int64_t size,
                          bool status) const;
    void startSicheCustomDialTransfer(std::int64_t dataLength, std::int64_t seq, std::int64_t crc,
                                      std::int64_t end, std::int64_t fileSize) const;
    void setScreensaverStyle(std::int64_t font, std::int64_t location, std::int64_t r, std::int64_t g,
                             std::int64_t b) const;
    void setScreensaverExtensionType(std::int64_t type) const;
    void setCustomDialStyle(std::int64_t colorR, std::int64_t colorG, std::int64_t colorB, std::int64_t style,
                            std::int64_t location, std::int64_t functionType) const;
    void setWallpaperDial(std::int64_t type, bool isFail) const;
    void setHighSpeedMode(bool on) const;
    void getPhoneMTU(bool flag) const;

    std::shared_ptr<BLECommandExecutor> executor;
    ExtrasCommandBuilder builder;
};

}  // namespace qzble
