#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/install/FileInstallTypes.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/transfer/SessionDependencies.hpp"

namespace qzble {

class BLECommandExecutor;
class DialTransferBLEService;
class QZDialSDK;
struct QZDialSDKEvent;
class QZImageConverter;
class QZModelIdentifierProvider;
class QZZipHandler;

using QZFileInstallStream = async::AsyncStream<QZFileInstallEvent>;

class QZFileInstallServiceProtocol {
  public:
    virtual ~QZFileInstallServiceProtocol() = default;
    virtual QZFileInstallStream installDial(const std::string& filePath) = 0;
    virtual QZFileInstallStream installCustomDial(const Bytes& imageData,
                                                  const CustomDialStyleConfig& styleConfig) = 0;
    virtual QZFileInstallStream installWallpaper(const Bytes& imageData) = 0;
    virtual QZFileInstallStream installAvatar(const Bytes& imageData, const std::string& nickname) = 0;
    virtual QZFileInstallStream installAppMarket(const std::string& filePath) = 0;
    virtual QZFileInstallStream installMusic(const std::string& filePath) = 0;
};

/// Installs files for the host: on SiChe devices (chip codes 2, 4, 5, 8) with the host's dial SDK
/// (and image converter and zip handler for pictures), otherwise watch faces and custom dials
/// over the command channel. Every operation reports initializing, installing and one final
/// complete or error event, then ends its stream.
///
/// Built by the host with `std::make_shared`, immutable. Each install runs on its own task, which the
/// consumer's end of the stream does not stop. Host code (SDK, converter, zip handler) is called outside any
/// lock; a throw from it becomes an error event. An SDK event stream that ends without its completion ends
/// the install with an error event instead of leaving it open.
///
/// Pictures for the command route are written to a file of their own (0600, created exclusively)
/// in the library's private directory and removed when the transfer ends, whatever the outcome.
class QZFileInstallService final : public QZFileInstallServiceProtocol,
                                   public std::enable_shared_from_this<QZFileInstallService> {
  public:
    static constexpr std::int64_t kCommandRouteMTU = 185;

    /// `modelIdentifier` absent: uname's machine field.
    QZFileInstallService(std::shared_ptr<BLECommandExecutor> executor, std::uint8_t chipType,
                         std::shared_ptr<QZDialSDK> dialSDK, std::shared_ptr<QZImageConverter> imageConverter,
                         std::shared_ptr<QZZipHandler> zipHandler,
                         SessionFeatureConfiguration featureConfiguration,
                         std::shared_ptr<QZModelIdentifierProvider> modelIdentifier = nullptr);

    QZFileInstallStream installDial(const std::string& filePath) override;
    QZFileInstallStream installCustomDial(const Bytes& imageData,
                                          const CustomDialStyleConfig& styleConfig) override;
    QZFileInstallStream installWallpaper(const Bytes& imageData) override;
    QZFileInstallStream installAvatar(const Bytes& imageData, const std::string& nickname) override;
    QZFileInstallStream installAppMarket(const std::string& filePath) override;
    QZFileInstallStream installMusic(const std::string& filePath) override;

    static bool isSicheChip(std::uint8_t chipType);
    /// 1024 on the older phones of the table, 10240 on every other.
    static std::int64_t maxSliceLength(const std::string& modelIdentifier);
    /// "Device storage full" when the message contains "33" or "37"; else the message.
    static std::string sdkFailureText(const std::string& message);

  private:
    using Feed = QZFileInstallStream::Continuation;
    enum class ImageKind { customDial, wallpaper, avatar };

    bool sdkRoute() const;
    QZFileInstallStream packagePush(const std::string& filePath, DialInstallType type);
    QZFileInstallStream imagePush(const Bytes& imageData, ImageKind kind, const CustomDialStyleConfig& style,
                                  const std::string& nickname);
    QZFileInstallStream customDialOverCommands(const Bytes& imageData,
                                               const CustomDialStyleConfig& styleConfig);
    void runSdkEvents(async::AsyncStream<QZDialSDKEvent>& events, const Feed& out);

    std::shared_ptr<BLECommandExecutor> executor_;
    std::shared_ptr<DialTransferBLEService> bleService_;
    std::uint8_t chipType_;
    std::shared_ptr<QZDialSDK> dialSDK_;
    std::shared_ptr<QZImageConverter> imageConverter_;
    std::shared_ptr<QZZipHandler> zipHandler_;
    SessionFeatureConfiguration featureConfiguration_;
    std::shared_ptr<QZModelIdentifierProvider> modelIdentifier_;
};

}  // namespace qzble
