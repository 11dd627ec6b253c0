/*
 * Forwards each host call to ExtrasCommandBuilder and hands the built command to the shared
 * executor, one command per call. sendBuilt separates the two failure sources: a field the builder
 * refuses becomes QZBLEError::protocolInvalidMessage before anything is sent, while the executor's
 * errors reach the caller unchanged. Every answer is discarded.
 */
#include "qzble/features/extras/ExtrasService.hpp"

#include <stdexcept>
#include <utility>

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {

namespace {

/// Builds with the builder, then sends. The builder refuses out-of-range fields with
/// std::invalid_argument; the host gets the library's own error for it.
template <class Build>
void sendBuilt(BLECommandExecutor& executor, Build&& build) {
    // Default-constructed first so that only the build sits inside the try; execute runs outside
    // it, so its own errors are never rewrapped as protocol errors.
    BLECommand command;
    try {
        command = build();
    } catch (const std::invalid_argument& refused) {
        // The builder's message, which names the field and its range, becomes the error text.
        throw QZBLEError::protocolInvalidMessage(refused.what());
    }
    (void)executor.execute(command);
}

}  // namespace

// The stateless builder is stored by value; executor is dereferenced on every call, so it must be
// set.
ExtrasService::ExtrasService(std::shared_ptr<BLECommandExecutor> executor, ExtrasCommandBuilder builder)
    : executor(std::move(executor)), builder(builder) {}

void ExtrasService::setAppMarket(ByteView data) const {
    // sendBuilt runs each lambda before it returns, so capturing the arguments by reference
    // outlives none of them.
    sendBuilt(*executor, [&] { return builder.setAppMarket(data); });
}
void ExtrasService::setAppMarketSupportType(std::int64_t type) const {
    sendBuilt(*executor, [&] { return builder.setAppMarketSupportType(type); });
}
void ExtrasService::marketInstall(std::int64_t typeID, std::int64_t data,
                                  std::int64_t weChatPaySwitch) const {
    sendBuilt(*executor, [&] { return builder.marketInstall(typeID, data, weChatPaySwitch); });
}
void ExtrasService::getAppMarketType() const {
    sendBuilt(*executor, [&] { return builder.getAppMarketType(); });
}
void ExtrasService::getAppList() const {
    sendBuilt(*executor, [&] { return builder.getAppList(); });
}
void ExtrasService::uninstallApp(std::string_view name) const {
    // A name that is not valid UTF-8 is not refused; the builder sends the command with no name
    // bytes.
    sendBuilt(*executor, [&] { return builder.uninstallApp(name); });
}
void ExtrasService::queryWatchMemory(QZAvailableMemoryResource resource) const {
    sendBuilt(*executor, [&] { return builder.queryWatchMemory(resource); });
}
void ExtrasService::nfcTransferStatus(std::int64_t status, bool isSuccess) const {
    sendBuilt(*executor, [&] { return builder.nfcTransferStatus(status, isSuccess); });
}
void ExtrasService::getDeviceSize() const {
    sendBuilt(*executor, [&] { return builder.getDeviceSize(); });
}
void ExtrasService::startScreensaver(std::int64_t dataLength, std::int64_t seq, std::int64_t crc,
                                     std::int64_t size, bool status) const {
    sendBuilt(*executor, [&] { return builder.startScreensaver(dataLength, seq, crc, size, status); });
}
void ExtrasService::startSicheCustomDialTransfer(std::int64_t dataLength, std::int64_t seq, std::int64_t crc,
                                                 std::int64_t end, std::int64_t fileSize) const {
    sendBuilt(*executor,
              [&] { return builder.startSicheCustomDialTransfer(dataLength, seq, crc, end, fileSize); });
}
void ExtrasService::setScreensaverStyle(std::int64_t font, std::int64_t location, std::int64_t r,
                                        std::int64_t g, std::int64_t b) const {
    sendBuilt(*executor, [&] { return builder.setScreensaverStyle(font, location, r, g, b); });
}
void ExtrasService::setScreensaverExtensionType(std::int64_t type) const {
    sendBuilt(*executor, [&] { return builder.setScreensaverExtensionType(type); });
}
void ExtrasService::setCustomDialStyle(std::int64_t colorR, std::int64_t colorG, std::int64_t colorB,
                                       std::int64_t style, std::int64_t location,
                                       std::int64_t functionType) const {
    sendBuilt(*executor, [&] {
        return builder.setCustomDialStyle(colorR, colorG, colorB, style, location, functionType);
    });
}
void ExtrasService::setWallpaperDial(std::int64_t type, bool isFail) const {
    sendBuilt(*executor, [&] { return builder.setWallpaperDial(type, isFail); });
}
void ExtrasService::setHighSpeedMode(bool on) const {
    sendBuilt(*executor, [&] { return builder.setHighSpeedMode(on); });
}
void ExtrasService::getPhoneMTU(bool flag) const {
    sendBuilt(*executor, [&] { return builder.getPhoneMTU(flag); });
}

}  // namespace qzble
