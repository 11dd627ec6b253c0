#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/model/QZBLEConnectionLogContext.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZBattery.hpp"
#include "qzble/model/QZDeviceCategory.hpp"
#include "qzble/model/QZHealthSleepProtocol.hpp"
#include "qzble/model/QZUnbindEvent.hpp"
#include "qzble/session/QZSessionServiceGraph.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/transfer/SessionDependencies.hpp"
#include "qzble/transfer/SicheWfServiceFileProvider.hpp"

namespace qzble {

class BLECommandExecutor;
class QZBLETransport;
class QZBLELogger;
class QZBLEEventStream;
class QZZhongkeFotaChannel;
class QZSessionCommandGate;
class QZPayCodeClientOwnerGate;
class QZPaymentTransportCoordinator;
class QZRawDataHub;
class QZRawDataSubscription;
class QZSessionFileTransferRegistry;
class SessionConnectionActivity;
class SettingsCrcAutoResponder;
class FileTransferService;
class TransferEngine;
class TimeZone;
struct QZBoundDeviceInfo;
struct QZPairingPolicy;
template <class T>
class QZSessionValueStream;

/// The host's handle on one connected device: its feature services, the raw-data hubs that feed
/// them, its packet router, its event and value streams, its transfer engine and side channels.
///
/// Built only through `make…` (it hands itself out weakly). Construction never fails and starts
/// the session's reading tasks: the packet router (after every service has subscribed), the
/// acknowledgement-bus feeders, the health feeder and the media incoming task; hub finishing
/// ends them all. Every operation may be called from any thread. `disconnect()` and
/// `deactivate()` tear the session down exactly once, whoever calls first. Releasing a session
/// only releases its fields: it sends, emits and disconnects nothing, and joins no thread.
class QZBLESession : public std::enable_shared_from_this<QZBLESession> {
    struct Passkey {};

  public:
    using IsConnectionActive = std::function<bool(const ConnectionToken&)>;
    using DisconnectHandler = std::function<void()>;

    /// Undelivered frames the host's raw-data stream holds before it drops new ones.
    static constexpr std::int64_t kRawDataStreamCapacity = 1024;

    /// Everything the full construction takes; what the client's connect passes.
    struct Parameters {
        QZBLESessionID sessionID;
        std::shared_ptr<BLECommandExecutor> executor;
        QZBLEDevice peripheral;
        std::shared_ptr<DeviceInfoService> deviceInfo;
        std::shared_ptr<QZBLETransport> transport;
        std::shared_ptr<QZBLELogger> logger;
        std::shared_ptr<QZBLEEventStream> eventStream;
        /// The inbound frames; read by the packet router only. None given: an ended stream.
        async::AsyncStream<Bytes> rawDataStream = async::AsyncStream<Bytes>::makeStream().first;
        std::shared_ptr<QZZhongkeFotaChannel> zhongkeFotaChannel;
        SessionDependencies dependencies;
        SessionFeatureConfiguration featureConfiguration;
        std::optional<ConnectionToken> connectionToken;
        std::optional<QZBLEConnectionLogContext> connectionLogContext;
        IsConnectionActive isConnectionActive;
        std::shared_ptr<QZSessionCommandGate> commandGate;
        DisconnectHandler disconnectHandler;
        std::shared_ptr<QZBLEEventStream> clientEventStream;
        bool emitsManualTerminal = true;
        bool disconnectsTransportOnManualDisconnect = true;
        bool usesOperationScopedTransportCleanup = false;
        std::shared_ptr<QZPayCodeClientOwnerGate> payCodeOwnerGate;
        /// The connection's queue for inbound frames, where the router runs; none: one of its own.
        std::shared_ptr<async::SerialQueue> inboundQueue;
    };

    /// The full construction (library-internal: the client's connect uses it).
    static std::shared_ptr<QZBLESession> make(Parameters parameters);

    /// A session of a host-held connection; it owns its transport connection and disconnects it
    /// by device.
    static std::shared_ptr<QZBLESession> make(
        QZBLESessionID sessionID, std::shared_ptr<BLECommandExecutor> executor, QZBLEDevice peripheral,
        std::shared_ptr<DeviceInfoService> deviceInfo, std::shared_ptr<QZBLETransport> transport,
        std::shared_ptr<QZBLELogger> logger, std::shared_ptr<QZBLEEventStream> eventStream,
        async::AsyncStream<Bytes> rawDataStream, std::shared_ptr<QZZhongkeFotaChannel> zhongkeFotaChannel,
        SessionDependencies dependencies, SessionFeatureConfiguration featureConfiguration,
        std::optional<ConnectionToken> connectionToken, IsConnectionActive isConnectionActive,
        DisconnectHandler disconnectHandler, std::shared_ptr<QZBLEEventStream> clientEventStream,
        bool emitsManualTerminal);

    /// The short form: session ID from the device's MAC (else its identifier), always active.
    static std::shared_ptr<QZBLESession> make(
        std::shared_ptr<BLECommandExecutor> executor, QZBLEDevice device,
        std::shared_ptr<DeviceInfoService> deviceInfo, std::shared_ptr<QZBLETransport> transport,
        std::shared_ptr<QZBLELogger> logger, std::shared_ptr<QZBLEEventStream> eventStream,
        async::AsyncStream<Bytes> rawDataStream, SessionDependencies dependencies,
        SessionFeatureConfiguration featureConfiguration);

    QZBLESession(Passkey, Parameters& parameters);
    ~QZBLESession();
    QZBLESession(const QZBLESession&) = delete;
    QZBLESession& operator=(const QZBLESession&) = delete;

    // ---- identity and configuration ----
    const QZBLESessionID& sessionID() const { return sessionID_; }
    const QZBLEDevice& peripheral() const { return peripheral_; }
    /// The session executor: refuses every command once the session has ended.
    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const SessionFeatureConfiguration& featureConfiguration() const { return featureConfiguration_; }
    /// Why the transfer engine refused the adapter list; absent normally.
    const std::optional<QZBLEError>& transferConfigurationError() const {
        return transferConfigurationError_;
    }
    const std::shared_ptr<QZZhongkeFotaChannel>& zhongkeFotaChannel() const { return zhongkeFotaChannel_; }
    const ConnectionToken& connectionToken() const { return connectionToken_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    /// The peripheral's identifier as upper-case UUID text.
    std::string deviceIdentifier() const;
    std::vector<QZDeviceIdentifier> deviceIdentifiers() const;

    // ---- services ----
    const QZSessionServiceGraph& serviceGraph() const { return *serviceGraph_; }
    const std::shared_ptr<DeviceInfoService>& deviceInfo() const { return serviceGraph_->deviceInfo; }
    const std::shared_ptr<DeviceService>& device() const { return serviceGraph_->device; }
    const std::shared_ptr<SettingsService>& settings() const { return serviceGraph_->settings; }
    const std::shared_ptr<HealthDataService>& health() const { return serviceGraph_->health; }
    const std::shared_ptr<UserService>& user() const { return serviceGraph_->user; }
    const std::shared_ptr<WeatherService>& weather() const { return serviceGraph_->weather; }
    const std::shared_ptr<NotificationService>& notification() const { return serviceGraph_->notification; }
    const std::shared_ptr<FileTransChannelService>& fileTrans() const { return serviceGraph_->fileTrans; }
    const std::shared_ptr<DeviceAudioStreamService>& deviceAudioStream() const {
        return serviceGraph_->deviceAudioStream;
    }
    const std::shared_ptr<QZCallRecordingService>& callRecording() const {
        return serviceGraph_->callRecording;
    }
    const std::shared_ptr<TransferService>& transfer() const { return serviceGraph_->transfer; }
    const std::shared_ptr<DialService>& dial() const { return serviceGraph_->dial; }
    const std::shared_ptr<ScheduleService>& schedule() const { return serviceGraph_->schedule; }
    const std::shared_ptr<EbookService>& ebook() const { return serviceGraph_->ebook; }
    const std::shared_ptr<SportService>& sport() const { return serviceGraph_->sport; }
    const std::shared_ptr<WechatReplyService>& wechatReply() const { return serviceGraph_->wechatReply; }
    const std::shared_ptr<QZOTAService>& ota() const { return serviceGraph_->ota; }
    const std::shared_ptr<MediaService>& media() const { return serviceGraph_->media; }
    const std::shared_ptr<GalleryService>& gallery() const { return serviceGraph_->gallery; }
    const std::shared_ptr<AppMarketService>& appMarket() const { return serviceGraph_->appMarket; }
    const std::shared_ptr<PayCodeChannelService>& payCodeChannel() const {
        return serviceGraph_->payCodeChannel;
    }
    const std::shared_ptr<QZFileTransService>& fileTransService() const {
        return serviceGraph_->fileTransService;
    }
    const std::shared_ptr<QZPayCodeControlService>& payCodeControl() const {
        return serviceGraph_->payCodeControl;
    }
    const std::shared_ptr<AiService>& ai() const { return serviceGraph_->ai; }
    const std::shared_ptr<CallTranslationService>& callTranslation() const {
        return serviceGraph_->callTranslation;
    }
    AIMusicService aiMusic() const { return serviceGraph_->aiMusic; }
    const std::shared_ptr<GPTService>& gpt() const { return serviceGraph_->gpt; }
    const std::shared_ptr<TranslateService>& translate() const { return serviceGraph_->translate; }
    RecordService record() const { return serviceGraph_->record; }
    NavigationService navigation() const { return serviceGraph_->navigation; }
    const std::shared_ptr<ReligionService>& religion() const { return serviceGraph_->religion; }
    const std::shared_ptr<RingService>& ring() const { return serviceGraph_->ring; }
    const std::shared_ptr<BarrageService>& barrage() const { return serviceGraph_->barrage; }
    const std::shared_ptr<RawCommandService>& raw() const { return serviceGraph_->raw; }

    // ---- streams ----
    /// A new unbounded stream of the session's events.
    async::AsyncStream<QZBLEEvent> events() const;
    /// A new stream of the device information: the current value first, then the newest.
    async::AsyncStream<QZBLEDeviceInfo> deviceInfoUpdates() const;
    /// False while the session lives, true once it has ended.
    async::AsyncStream<bool> disconnectionUpdates() const;
    /// The host's one stream of inbound frames routed while the session is active; it ends when
    /// the session ends. A reader that falls behind keeps the oldest `kRawDataStreamCapacity`
    /// frames; later ones are dropped (and counted in one warning line per thousand).
    const std::shared_ptr<QZRawDataSubscription>& rawDataStream() const { return rawDataStream_; }
    bool isDisconnected() const;
    std::optional<QZDeviceCategory> deviceCategory() const;

    // ---- device operations ----
    QZBLEDeviceInfo initialize(std::chrono::system_clock::time_point date, const TimeZone& timeZone,
                               const QZPairingPolicy& pairingPolicy);
    QZBLEDeviceInfo refreshDeviceInfo();
    QZBattery refreshBattery();
    QZBLEDeviceInfo updateBoundDeviceInfo(const QZBoundDeviceInfo& info);
    /// Writes one frame as it is, expecting no answer.
    void sendCommand(const Bytes& frame);
    async::AsyncThrowingStream<SicheWfServiceFileProgress> sendSicheWfServiceFile(const std::string& path,
                                                                                  std::int64_t fileType,
                                                                                  std::int64_t index);
    /// A new, prepared and registered block-protocol service.
    std::shared_ptr<FileTransferService> makeFileTransferService();

    // ---- ending ----
    /// Tells the device (when asked), then disconnects; reports each step on the stream.
    async::AsyncThrowingStream<QZUnbindEvent> unbindBle(const QZUnbindOptions& options);
    /// The manual end: announces itself, tears down, disconnects the transport when the session
    /// owns it, then runs the disconnect handler. Once; later calls return at once.
    void disconnect();
    /// The quiet end (library-internal): the same teardown without events, log line, transport
    /// or handler.
    void deactivate();

  private:
    bool isActiveNow() const;
    // Steps shared by both ends; false when another caller already ended the session.
    bool beginTeardown();
    void stopEverything();
    void closeChannelsAndStreams();
    void start(async::AsyncStream<Bytes> rawDataStream, std::shared_ptr<async::SerialQueue> inboundQueue);

    QZBLESessionID sessionID_;
    QZBLEDevice peripheral_;
    std::shared_ptr<BLECommandExecutor> executor_;
    std::shared_ptr<BLECommandExecutor> baseExecutor_;
    SessionFeatureConfiguration featureConfiguration_;
    std::optional<QZBLEError> transferConfigurationError_;
    std::shared_ptr<QZRawDataSubscription> rawDataStream_;
    std::shared_ptr<QZZhongkeFotaChannel> zhongkeFotaChannel_;
    std::shared_ptr<QZBLETransport> transport_;
    std::shared_ptr<QZBLEEventStream> eventStream_;
    std::shared_ptr<QZBLEEventStream> clientEventStream_;
    std::shared_ptr<QZSessionValueStream<QZBLEDeviceInfo>> deviceInfoState_;
    std::shared_ptr<QZSessionValueStream<bool>> disconnectionState_;
    std::shared_ptr<QZBLELogger> logger_;
    ConnectionToken connectionToken_;
    std::shared_ptr<QZRawDataHub> rawDataHub_;
    std::shared_ptr<QZRawDataHub> publicRawDataHub_;
    IsConnectionActive isConnectionActive_;
    QZBLEConnectionLogContext connectionLogContext_;
    DisconnectHandler disconnectHandler_;
    bool emitsManualTerminal_;
    bool disconnectsTransportOnManualDisconnect_;
    bool usesOperationScopedTransportCleanup_;
    std::shared_ptr<QZSessionCommandGate> commandGate_;
    std::shared_ptr<SessionConnectionActivity> connectionActivity_;
    std::shared_ptr<QZSessionFileTransferRegistry> fileTransferRegistry_;
    std::shared_ptr<SicheWfServiceFileProvider> sicheWfServiceFileProvider_;
    std::shared_ptr<QZPaymentTransportCoordinator> paymentTransportCoordinator_;
    std::shared_ptr<TransferEngine> transferEngine_;
    std::unique_ptr<QZSessionServiceGraph> serviceGraph_;
    std::function<std::shared_ptr<FileTransferService>()> fileTransferServiceFactory_;
    // Handed to the packet router when it starts.
    std::shared_ptr<SettingsCrcAutoResponder> routerResponder_;
    QZHealthSleepProtocol healthSleepProtocol_ = QZHealthSleepProtocol::unknown;
};

}  // namespace qzble
