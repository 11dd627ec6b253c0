/*
 * Builds and runs the session of one device connection. The constructor wraps the given executor
 * in a gated session executor. It then creates the internal and public raw-data hubs, the payment
 * transport, the transfer adapters and engine, and every feature service, each given the gated
 * executor. start runs from make once the session is shared: it wires the packet router's
 * consumers and starts the router on the raw frame stream, so frames reach services that
 * subscribed during construction. Device operations delegate to DeviceInfoService, then publish to
 * the device-info value stream and the event stream. Teardown passes through beginTeardown.
 * disconnect adds events, a transport call and the host handler to what deactivate does.
 */
#include "qzble/session/QZBLESession.hpp"

#include <atomic>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include "qzble/async/Sleep.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/audio/DeviceAudioStreamOwnershipRouter.hpp"
#include "qzble/channels/audio/DeviceAudioStreamService.hpp"
#include "qzble/channels/callrecording/QZCallRecordingService.hpp"
#include "qzble/channels/filetrans/FileTransChannelCoordinator.hpp"
#include "qzble/channels/filetrans/FileTransChannelService.hpp"
#include "qzble/channels/paycode/PayCodeChannelCoordinator.hpp"
#include "qzble/channels/paycode/PayCodeChannelService.hpp"
#include "qzble/channels/paycode/PayCodeGATTChannelState.hpp"
#include "qzble/channels/paycode/QZPayCodeClientOwnerGate.hpp"
#include "qzble/channels/payment/QZFileTransService.hpp"
#include "qzble/channels/payment/QZPayCodeControlService.hpp"
#include "qzble/channels/payment/QZPaymentTransportCoordinator.hpp"
#include "qzble/channels/payment/QZSessionPaymentFileSender.hpp"
#include "qzble/features/aigc/AiService.hpp"
#include "qzble/features/appmarket/AppMarketService.hpp"
#include "qzble/features/barrage/BarrageService.hpp"
#include "qzble/features/calltranslation/CallTranslationService.hpp"
#include "qzble/features/calltranslation/CallTranslationStreamSplitter.hpp"
#include "qzble/features/chatgpt/GPTService.hpp"
#include "qzble/features/islam/ReligionService.hpp"
#include "qzble/features/media/MediaControlCoordinator.hpp"
#include "qzble/features/media/MediaService.hpp"
#include "qzble/features/ring/RingService.hpp"
#include "qzble/features/schedule/ScheduleService.hpp"
#include "qzble/features/translate/TranslateService.hpp"
#include "qzble/features/wechatreply/WechatReplyService.hpp"
#include "qzble/install/DialService.hpp"
#include "qzble/install/EbookService.hpp"
#include "qzble/install/GalleryService.hpp"
#include "qzble/install/NormalImageTransferAckBus.hpp"
#include "qzble/install/QZNormalImageTransferAdapter.hpp"
#include "qzble/install/QZOTAService.hpp"
#include "qzble/install/QZRawDialTransferAdapter.hpp"
#include "qzble/install/RawDialTransferAckBus.hpp"
#include "qzble/install/TransferService.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/CallTranslationAudioChannelPreparing.hpp"
#include "qzble/link/QZBLEOperationScopedSessionTransport.hpp"
#include "qzble/link/QZBLETransport.hpp"
#include "qzble/link/QZRawDataHub.hpp"
#include "qzble/link/QZSessionCommandExecutor.hpp"
#include "qzble/link/QZSessionCommandGate.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/model/QZBoundDeviceInfo.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/model/QZDeviceCategoryResolver.hpp"
#include "qzble/model/detail/DropWarning.hpp"
#include "qzble/platform/device/PhoneModel.hpp"
#include "qzble/services/health/HealthDataResponseParser.hpp"
#include "qzble/services/health/HealthDataService.hpp"
#include "qzble/services/health/HealthSyncDataParser.hpp"
#include "qzble/services/settings/DefaultZipHandler.hpp"
#include "qzble/services/settings/DeviceService.hpp"
#include "qzble/services/settings/NotificationService.hpp"
#include "qzble/services/settings/RawCommandService.hpp"
#include "qzble/services/settings/SettingsCrcAutoResponder.hpp"
#include "qzble/services/settings/SettingsService.hpp"
#include "qzble/services/settings/SportService.hpp"
#include "qzble/services/settings/UserService.hpp"
#include "qzble/services/settings/WeatherService.hpp"
#include "qzble/session/DeviceInfoService.hpp"
#include "qzble/session/QZSessionChannelBindings.hpp"
#include "qzble/session/QZSessionFileTransferRegistry.hpp"
#include "qzble/session/QZSessionPacketRouter.hpp"
#include "qzble/session/QZSessionValueStream.hpp"
#include "qzble/session/SessionConnectionActivity.hpp"
#include "qzble/session/SessionLogging.hpp"
#include "qzble/transfer/FileTransferConcurrencyGate.hpp"
#include "qzble/transfer/FileTransferService.hpp"
#include "qzble/transfer/QZFileTransferAdapter.hpp"
#include "qzble/transfer/QZNordicDFUTransferAdapter.hpp"
#include "qzble/transfer/QZSicheTransferAdapter.hpp"
#include "qzble/transfer/TransferEngine.hpp"

namespace qzble {

namespace {

// Three seconds, handed to the health service as its sync debounce.
constexpr std::uint64_t kHealthSyncDebounceNanoseconds = 3'000'000'000;
// Must equal the acknowledgement buses' own buffer limit. The static_assert in the constructor
// fails the build if the two differ.
constexpr std::int64_t kAckBusBufferLimit = 32;

// What one file-transfer service factory captures: the session's state, never the session.
struct FileTransferServiceFactory {
    ConnectionToken token;
    std::shared_ptr<BLECommandExecutor> executor;
    std::shared_ptr<QZRawDataHub> rawDataHub;
    SessionFeatureConfiguration featureConfiguration;
    std::shared_ptr<SessionConnectionActivity> activity;
    // Combined with activity at call time, so a service built after teardown reports itself
    // inactive.
    QZBLESession::IsConnectionActive isConnectionActive;
    std::shared_ptr<QZSessionFileTransferRegistry> registry;

    // Each call builds a fresh service for the given checksum, subscribes it to the internal hub,
    // prepares it and records it in the registry, so teardown can cancel it. When file transfer is
    // switched off it throws unsupported before creating anything.
    std::shared_ptr<FileTransferService> operator()(FileTransferChecksumAlgorithm checksum) const {
        if (!featureConfiguration.fileTransferEnabled) throw QZBLEError::unsupported();
        // The service counts as active only while the session's own flag is set and the host's
        // test accepts the token.
        auto isActive = [activity = activity,
                         isConnectionActive = isConnectionActive](const ConnectionToken& t) {
            return activity->isActive() && isConnectionActive(t);
        };
        auto service = std::make_shared<FileTransferService>(
            token, executor, rawDataHub->makeStream(&FileTransferService::concerns), featureConfiguration,
            std::move(isActive), 5.0, 0.02, checksum);
        // prepare runs before registration, so a prepare that throws leaves the registry
        // untouched.
        service->prepare();
        registry->registerService(service);
        return service;
    }
};

// The adapter keeps a lambda holding a copy of the factory. A service is built only when a
// transfer asks for one, and each call builds a new one.
std::shared_ptr<TransferAdapter> fileAdapter(QZTransferAdapterKind kind,
                                             const FileTransferServiceFactory& factory,
                                             FileTransferChecksumAlgorithm checksum,
                                             const std::shared_ptr<FileTransferConcurrencyGate>& gate) {
    return std::make_shared<QZFileTransferAdapter>(
        kind, [factory, checksum] { return factory(checksum); }, std::nullopt, 4096, 128, gate);
}

// The host's adapters first, then a built-in one for every kind the host left open.
std::vector<std::shared_ptr<TransferAdapter>> makeTransferAdapters(
    const SessionDependencies& dependencies, const std::shared_ptr<RawDialTransferAckBus>& rawBus,
    const std::shared_ptr<NormalImageTransferAckBus>& imageBus,
    const std::shared_ptr<BLECommandExecutor>& executor, const std::string& deviceIdentifier,
    const std::shared_ptr<FileTransferConcurrencyGate>& gate,
    QZSicheTransferAdapter::HighSpeedModeProvider highSpeedModeProvider,
    const FileTransferServiceFactory& factory) {
    std::vector<std::shared_ptr<TransferAdapter>> adapters;
    std::set<QZTransferAdapterKind> hostKinds;
    // Null host adapters are skipped. Each non-null one claims its kind, so no built-in adapter is
    // added for that kind.
    for (const auto& adapter : dependencies.transferAdapters()) {
        if (!adapter) continue;
        adapters.push_back(adapter);
        hostKinds.insert(adapter->kind());
    }
    // A kind is open only when no host adapter declared it.
    auto open = [&](QZTransferAdapterKind kind) { return !hostKinds.contains(kind); };
    using Kind = QZTransferAdapterKind;
    using Checksum = FileTransferChecksumAlgorithm;
    // The siche adapter needs at least one of the two siche providers. It wraps a generic file
    // adapter that uses XMODEM checksums.
    if (open(Kind::siche) &&
        (dependencies.sicheWatchfaceTransferProvider() || dependencies.sicheDFUTransferProvider())) {
        auto generic = std::make_shared<QZFileTransferAdapter>(
            Kind::siche, [factory] { return factory(Checksum::xmodem); }, std::nullopt, 4096, 128, gate);
        adapters.push_back(std::make_shared<QZSicheTransferAdapter>(
            generic, dependencies.sicheWatchfaceTransferProvider(), dependencies.sicheDFUTransferProvider(),
            deviceIdentifier, std::move(highSpeedModeProvider)));
    }
    // The Nordic adapter is added only when the host gives a DFU provider.
    if (open(Kind::nordic) && dependencies.nordicDFUTransferProvider()) {
        adapters.push_back(
            std::make_shared<QZNordicDFUTransferAdapter>(dependencies.nordicDFUTransferProvider()));
    }
    // The raw and normal-image adapters use the executor and their acknowledgement bus directly,
    // not a file-transfer service.
    if (open(Kind::raw))
        adapters.push_back(std::make_shared<QZRawDialTransferAdapter>(executor, rawBus, 1024, 128));
    if (open(Kind::normalImage)) {
        adapters.push_back(std::make_shared<QZNormalImageTransferAdapter>(executor, imageBus, 1024, 124));
    }
    // fileTrans uses the Modbus checksum, while ftp and zk use XMODEM.
    if (open(Kind::fileTrans))
        adapters.push_back(fileAdapter(Kind::fileTrans, factory, Checksum::modbus, gate));
    if (open(Kind::ftp)) adapters.push_back(fileAdapter(Kind::ftp, factory, Checksum::xmodem, gate));
    if (open(Kind::zk)) adapters.push_back(fileAdapter(Kind::zk, factory, Checksum::xmodem, gate));
    // Order: host adapters as the host listed them, then siche, nordic, raw, normalImage,
    // fileTrans, ftp and zk, each only if its kind was open.
    return adapters;
}

// An empty handler is skipped, and any exception is swallowed, so teardown goes on to its next
// step.
void runHostHandler(const std::function<void()>& handler) {
    if (!handler) return;
    try {
        handler();
    } catch (...) {
        // A host handler that throws changes nothing of the teardown.
    }
}

}  // namespace

// ---- construction ------------------------------------------------------------------------------

std::shared_ptr<QZBLESession> QZBLESession::make(Parameters parameters) {
    // The stream and the queue are moved out first because the constructor takes the parameters by
    // reference, and start needs both after the shared pointer exists.
    auto frames = std::move(parameters.rawDataStream);
    auto inboundQueue = std::move(parameters.inboundQueue);
    // make_shared gives the session a shared owner before start runs, which weak_from_this in
    // start needs.
    auto session = std::make_shared<QZBLESession>(Passkey{}, parameters);
    session->start(std::move(frames), std::move(inboundQueue));
    return session;
}

std::shared_ptr<QZBLESession> QZBLESession::make(
    QZBLESessionID sessionID, std::shared_ptr<BLECommandExecutor> executor, QZBLEDevice peripheral,
    std::shared_ptr<DeviceInfoService> deviceInfo, std::shared_ptr<QZBLETransport> transport,
    std::shared_ptr<QZBLELogger> logger, std::shared_ptr<QZBLEEventStream> eventStream,
    async::AsyncStream<Bytes> rawDataStream, std::shared_ptr<QZZhongkeFotaChannel> zhongkeFotaChannel,
    SessionDependencies dependencies, SessionFeatureConfiguration featureConfiguration,
    std::optional<ConnectionToken> connectionToken, IsConnectionActive isConnectionActive,
    DisconnectHandler disconnectHandler, std::shared_ptr<QZBLEEventStream> clientEventStream,
    bool emitsManualTerminal) {
    return make(Parameters{std::move(sessionID),
                           std::move(executor),
                           std::move(peripheral),
                           std::move(deviceInfo),
                           std::move(transport),
                           std::move(logger),
                           std::move(eventStream),
                           std::move(rawDataStream),
                           std::move(zhongkeFotaChannel),
                           std::move(dependencies),
                           featureConfiguration,
                           std::move(connectionToken),
                           std::nullopt,
                           std::move(isConnectionActive),
                           nullptr,
                           std::move(disconnectHandler),
                           std::move(clientEventStream),
                           emitsManualTerminal,
                           true,
                           false,
                           nullptr,
                           nullptr});
}

std::shared_ptr<QZBLESession> QZBLESession::make(
    std::shared_ptr<BLECommandExecutor> executor, QZBLEDevice device,
    std::shared_ptr<DeviceInfoService> deviceInfo, std::shared_ptr<QZBLETransport> transport,
    std::shared_ptr<QZBLELogger> logger, std::shared_ptr<QZBLEEventStream> eventStream,
    async::AsyncStream<Bytes> rawDataStream, SessionDependencies dependencies,
    SessionFeatureConfiguration featureConfiguration) {
    // The session ID is the device key, and the connection test always answers true. Only teardown
    // makes this session inactive.
    QZBLESessionID sessionID{deviceKey(device)};
    return make(
        std::move(sessionID), std::move(executor), std::move(device), std::move(deviceInfo),
        std::move(transport), std::move(logger), std::move(eventStream), std::move(rawDataStream), nullptr,
        std::move(dependencies), featureConfiguration, std::nullopt,
        [](const ConnectionToken&) { return true; }, nullptr, nullptr, true);
}

// Missing parameters get defaults here: a fresh event stream, a no-op logger, a token built from
// the peripheral ID and the session ID, a connection test that always passes, a log context
// stamped with the current time, and a new command gate constructed with true.
QZBLESession::QZBLESession(Passkey, Parameters& p)
    : sessionID_(p.sessionID),
      peripheral_(p.peripheral),
      baseExecutor_(p.executor),
      featureConfiguration_(p.featureConfiguration),
      zhongkeFotaChannel_(p.zhongkeFotaChannel),
      transport_(p.transport),
      eventStream_(p.eventStream ? p.eventStream : std::make_shared<QZBLEEventStream>()),
      clientEventStream_(p.clientEventStream),
      disconnectionState_(std::make_shared<QZSessionValueStream<bool>>(false)),
      logger_(p.logger ? p.logger : std::make_shared<NoopQZBLELogger>()),
      connectionToken_(p.connectionToken ? *p.connectionToken
                                         : ConnectionToken(p.peripheral.id, p.sessionID, 0)),
      isConnectionActive_(p.isConnectionActive
                              ? p.isConnectionActive
                              : IsConnectionActive([](const ConnectionToken&) { return true; })),
      connectionLogContext_(p.connectionLogContext
                                ? *p.connectionLogContext
                                : QZBLEConnectionLogContext(connectionToken_, p.peripheral.mac, std::nullopt,
                                                            std::chrono::system_clock::now())),
      disconnectHandler_(p.disconnectHandler),
      emitsManualTerminal_(p.emitsManualTerminal),
      disconnectsTransportOnManualDisconnect_(p.disconnectsTransportOnManualDisconnect),
      usesOperationScopedTransportCleanup_(p.usesOperationScopedTransportCleanup),
      commandGate_(p.commandGate ? p.commandGate : std::make_shared<QZSessionCommandGate>(true)),
      connectionActivity_(std::make_shared<SessionConnectionActivity>()),
      fileTransferRegistry_(std::make_shared<QZSessionFileTransferRegistry>()),
      sicheWfServiceFileProvider_(p.dependencies.sicheWfServiceFileProvider()),
      serviceGraph_(std::make_unique<QZSessionServiceGraph>()) {
    const auto& dependencies = p.dependencies;
    const auto& switches = featureConfiguration_;
    auto deviceInfo = p.deviceInfo;
    auto& graph = *serviceGraph_;

    // The session executor: every service's copy refuses commands once the gate closes or the
    // connection is gone.
    executor_ = std::make_shared<QZSessionCommandExecutor>(
        baseExecutor_, commandGate_,
        [test = isConnectionActive_, token = connectionToken_] { return test(token); },
        std::make_shared<NoopQZBLELogger>(), false);
    // From here on every service receives this gated executor, never baseExecutor_.
    const auto& executor = executor_;

    // Seeded with the service's initial info, or an empty value when there is no device-info
    // service.
    deviceInfoState_ = std::make_shared<QZSessionValueStream<QZBLEDeviceInfo>>(
        deviceInfo ? deviceInfo->initialDeviceInfo() : QZBLEDeviceInfo{});
    // Two hubs: the internal one feeds the services and acknowledgement buses, and the public one
    // feeds only the host's raw-data stream.
    rawDataHub_ = std::make_shared<QZRawDataHub>(0);
    publicRawDataHub_ = std::make_shared<QZRawDataHub>(0);

    // The host's raw-data stream is bounded: a reader that never reads costs at most
    // kRawDataStreamCapacity frames; every later frame is dropped and counted.
    rawDataStream_ = publicRawDataHub_->subscribe(
        kRawDataStreamCapacity, nullptr,
        detail::dropWarning(
            logger_, "session raw data stream full, frames dropped: ", " session=" + sessionID_.rawValue()));

    // Channel services and the payment transport.
    auto ownerGate = p.payCodeOwnerGate ? p.payCodeOwnerGate : std::make_shared<QZPayCodeClientOwnerGate>();
    // The owner gate is the one from the parameters when given, otherwise a fresh one.
    graph.payCodeChannel = std::make_shared<PayCodeChannelService>(dependencies.payCodeChannelHandler(),
                                                                   switches.payCodeEnabled, ownerGate);
    graph.fileTrans = std::make_shared<FileTransChannelService>(dependencies.fileTransChannelHandler(),
                                                                switches.fileTransChannelEnabled);
    // The sender is created before the transfer engine exists. It is attached to the engine
    // further down, once the engine is final.
    auto paymentSender = std::make_shared<QZSessionPaymentFileSender>();
    // Control requests keep only the newest kControlRequestBufferLimit entries while the reader
    // lags.
    auto [requests, requestFeed] = async::AsyncStream<QZPayCodeControlRequest>::makeStream(
        async::BufferingPolicy::newest(QZPaymentTransportCoordinator::kControlRequestBufferLimit));
    paymentTransportCoordinator_ = std::make_shared<QZPaymentTransportCoordinator>(
        executor, QZSessionChannelBindings::sendFile(sessionID_, paymentSender),
        QZSessionChannelBindings::ensureFileTransAvailable(graph.fileTrans),
        QZSessionChannelBindings::performWatchedFileTransOperation(graph.fileTrans), requestFeed, logger_);
    graph.fileTransService = std::make_shared<QZFileTransService>(
        paymentTransportCoordinator_, QZSessionChannelBindings::acquireChannelLease(graph.fileTrans));
    graph.payCodeControl =
        std::make_shared<QZPayCodeControlService>(std::move(requests), paymentTransportCoordinator_);
    auto attachTransferEngine = QZSessionChannelBindings::attachTransferEngine(paymentSender);

    // Acknowledgement buses, each fed from a stream of the internal hub.
    auto rawBus = std::make_shared<RawDialTransferAckBus>();
    // Each bus gets a hub stream filtered by its own decoder, so it sees only frames that decode
    // as its acknowledgements.
    rawBus->bind(rawDataHub_->makeStream(
        [decode = rawBus->decoder()](const Bytes& f) { return decode(f).has_value(); }));
    auto imageBus = std::make_shared<NormalImageTransferAckBus>();
    imageBus->bind(rawDataHub_->makeStream(
        [decode = imageBus->decoder()](const Bytes& f) { return decode(f).has_value(); }));
    static_assert(kAckBusBufferLimit == detail::TransferAckBus::kBufferLimit);

    // Transfer adapters and engine.
    auto concurrencyGate = std::make_shared<FileTransferConcurrencyGate>();
    // Shared by the built-in file adapters and by makeFileTransferService, so every service they
    // create registers in the same registry.
    const FileTransferServiceFactory factory{
        connectionToken_,     executor, rawDataHub_, switches, connectionActivity_, isConnectionActive_,
        fileTransferRegistry_};
    // Reads the chip type on each call, so a chip type learned after construction still takes
    // effect. Without a device-info service it answers false.
    auto highSpeedMode = [deviceInfo] {
        return deviceInfo && deviceInfo->current().chipType == QZChipType::siChe551;
    };
    // Services made through makeFileTransferService always use XMODEM.
    fileTransferServiceFactory_ = [factory] { return factory(FileTransferChecksumAlgorithm::xmodem); };
    auto adapters = makeTransferAdapters(dependencies, rawBus, imageBus, executor, deviceIdentifier(),
                                         concurrencyGate, highSpeedMode, factory);
    // The engine enables OTA only when file transfer is also enabled.
    const TransferEngine::Configuration engineConfiguration{
        switches.fileTransferEnabled, switches.fileTransferEnabled && switches.otaEnabled};
    // If the engine rejects the adapters, the error is kept in transferConfigurationError_ and the
    // session is still built. Any other exception is wrapped with its message.
    try {
        transferEngine_ = std::make_shared<TransferEngine>(std::move(adapters), engineConfiguration);
    } catch (const QZBLEError& error) {
        transferConfigurationError_ = error;
    } catch (const std::exception& error) {
        transferConfigurationError_ = QZBLEError::vendorFailedMessage(error.what());
    }
    // The fallback engine has no adapters, so the services below always receive a non-null engine.
    if (!transferEngine_) {
        transferEngine_ = std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{},
                                                           engineConfiguration);
    }
    attachTransferEngine(transferEngine_);
    const auto& engine = transferEngine_;

    // Providers that read the device information in the service's own turn.
    auto deviceTypeProvider = [deviceInfo]() -> std::optional<std::int64_t> {
        return deviceInfo ? deviceInfo->current().deviceType : std::nullopt;
    };
    auto deviceInfoProvider = [deviceInfo] { return deviceInfo ? deviceInfo->current() : QZBLEDeviceInfo{}; };

    // The feature services, in order.
    graph.deviceInfo = deviceInfo;
    graph.device = std::make_shared<DeviceService>(executor);
    graph.settings = std::make_shared<SettingsService>(executor);
    // Subscribes to frames HealthDataResponseParser may decode, with the three-second debounce and
    // the system clock.
    graph.health = std::make_shared<HealthDataService>(
        executor, rawDataHub_->makeStream(&HealthDataResponseParser::mayDecode),
        kHealthSyncDebounceNanoseconds, [] { return std::chrono::system_clock::now(); }, std::nullopt,
        logger_);
    graph.user = std::make_shared<UserService>(executor, sessionID_, engine,
                                               dependencies.avatarPackageProvider(), deviceTypeProvider);
    graph.weather = std::make_shared<WeatherService>(executor, Calendar::current(),
                                                     [] { return std::chrono::system_clock::now(); });
    graph.notification = std::make_shared<NotificationService>(executor);
    auto ownershipRouter = std::make_shared<DeviceAudioStreamOwnershipRouter>();
    // The service receives a stream maker, not a stream, so each call subscribes anew to the
    // internal hub.
    graph.deviceAudioStream = std::make_shared<DeviceAudioStreamService>(
        [hub = rawDataHub_] { return hub->makeStream(&DeviceAudioStreamService::concerns); }, graph.fileTrans,
        executor, ownershipRouter);
    // The subscriber lets the service choose capacity, filter and drop notice per subscription.
    graph.callRecording = std::make_shared<QZCallRecordingService>(
        [hub = rawDataHub_](std::int64_t capacity, QZRawDataHub::Filter filter,
                            QZRawDataHub::DropNotice onDropped) {
            return hub->subscribe(capacity, std::move(filter), std::move(onDropped));
        },
        graph.fileTrans, graph.deviceAudioStream, ownershipRouter,
        [](double seconds) {
            // Seconds become whole nanoseconds with the fraction truncated: 0.5 gives 500,000,000.
            async::sleepFor(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
        });
    graph.transfer = std::make_shared<TransferService>(executor, sessionID_, engine);
    graph.dial =
        std::make_shared<DialService>(sessionID_, engine, executor, dependencies.dialPackageProvider(),
                                      deviceTypeProvider, deviceInfoProvider, ExtrasCommandBuilder{});
    graph.schedule = std::make_shared<ScheduleService>(executor);
    graph.ebook = std::make_shared<EbookService>(sessionID_, engine, executor);
    graph.sport = std::make_shared<SportService>(executor);
    graph.wechatReply = std::make_shared<WechatReplyService>(sessionID_, engine, eventStream_, logger_);
    graph.ota = std::make_shared<QZOTAService>(
        switches.otaEnabled ? dependencies.otaSDK() : nullptr, executor,
        std::make_shared<DefaultZipHandler>(), sessionID_, engine, [name = peripheral_.name] { return name; },
        deviceInfoProvider, zhongkeFotaChannel_, dependencies.zhongkeFotaTransferProvider(), switches);
    // Only frames that parse as control responses reach the service.
    graph.media = std::make_shared<MediaService>(
        executor, sessionID_, engine, rawDataHub_->makeStream([](const Bytes& f) {
            return MediaService::parseControlResponse(f).has_value();
        }),
        [sessionID = sessionID_, events = eventStream_,
         client = clientEventStream_](const QZMediaControlEvent& e) {
            // Each media control event goes to the session stream and, when one was given, to the
            // client stream too.
            const QZBLEEvent event = QZBLEEvent::MediaControlEventReceived{sessionID, e};
            events->emit(event);
            if (client) client->emit(event);
        },
        std::make_shared<MediaControlCoordinator>(executor));
    graph.gallery = std::make_shared<GalleryService>(executor, sessionID_, engine);
    graph.appMarket = std::make_shared<AppMarketService>(executor, sessionID_, engine);
    graph.ai = std::make_shared<AiService>(executor);
    // The transport's own executor: the client hands the session one behind its command gate.
    auto transportExecutor = baseExecutor_;
    // When the base executor is itself a gated session executor, its inner base is used, so the
    // cast below tests the transport's executor and not the wrapper.
    if (const auto gated = std::dynamic_pointer_cast<QZSessionCommandExecutor>(transportExecutor))
        transportExecutor = gated->base;
    // Null when that executor cannot prepare the audio channel. Call translation then fails with
    // unsupported only when it asks for the channel.
    auto audioChannel = std::dynamic_pointer_cast<CallTranslationAudioChannelPreparing>(transportExecutor);
    graph.callTranslation = std::make_shared<CallTranslationService>(
        executor, sessionID_, eventStream_, rawDataHub_,
        [audioChannel](const CallTranslationGATTProfile& profile) {
            if (!audioChannel) throw QZBLEError::unsupported();
            audioChannel->prepareCallTranslationAudioChannel(profile);
        },
        std::make_shared<CallTranslationStreamSplitter>(), logger_);
    graph.gpt = std::make_shared<GPTService>(executor);
    graph.translate = std::make_shared<TranslateService>(executor);
    graph.aiMusic = AIMusicService(executor);
    graph.record = RecordService(executor);
    graph.navigation = NavigationService(executor);
    graph.religion = std::make_shared<ReligionService>(executor);
    graph.ring = std::make_shared<RingService>(executor, sessionID_, engine, RingCommandBuilder{});
    graph.barrage = std::make_shared<BarrageService>(executor, sessionID_, engine);
    graph.raw = std::make_shared<RawCommandService>(executor);

    // Kept for the router, which starts once the session is shared.
    routerResponder_ = dependencies.settingsCrcAutoResponse()
                           ? std::make_shared<SettingsCrcAutoResponder>(
                                 executor, dependencies.settingsCrcAutoResponse()->connectUserIdProvider(),
                                 dependencies.settingsCrcAutoResponse()->userProfileProvider(),
                                 dependencies.settingsCrcAutoResponse()->languageProvider())
                           : nullptr;
    // Falls back to unknown when the host gave no protocol. start passes it to the health-record
    // parser.
    healthSleepProtocol_ = dependencies.healthSleepProtocol().value_or(QZHealthSleepProtocol::unknown);
}

QZBLESession::~QZBLESession() = default;

// Runs once, right after make shares the session. It moves routerResponder_ out and relies on
// weak_from_this.
void QZBLESession::start(async::AsyncStream<Bytes> rawDataStream,
                         std::shared_ptr<async::SerialQueue> inboundQueue) {
    auto deviceInfo = serviceGraph_->deviceInfo;
    auto payCode = serviceGraph_->payCodeChannel;
    auto payment = paymentTransportCoordinator_;
    QZSessionPacketRouter::Consumers consumers;
    // One typed-record parser for the session's life, in the phone's calendar at the start.
    consumers.healthRecords = [parser = HealthSyncDataParser(Calendar::current(), healthSleepProtocol_)](
                                  const Bytes& frame) { return parser.parse(frame); };
    consumers.payCodeReceive = [payCode](const Bytes& frame) { payCode->receive(frame); };
    consumers.paymentHandleInbound = [payment](const Bytes& frame) { return payment->handleInbound(frame); };
    consumers.paymentSessionDisconnected = [payment] { payment->handleSessionDisconnected(); };
    // routerResponder_ is emptied here. Without a settings CRC dependency the router gets no
    // responder.
    if (auto responder = std::move(routerResponder_)) {
        consumers.settingsCrcResponder = [responder](const QZBLEDeviceEvent::SettingsCRC& request) {
            return responder->handle(SettingsCrcRequest{request.userCRC, request.deviceCRC});
        };
    }
    // One health-record parser for the router's whole life.
    consumers.healthRecords = [parser = HealthSyncDataParser(Calendar::current(), healthSleepProtocol_)](
                                  const Bytes& frame) { return parser.parse(frame); };
    // Without a device-info service the router gets no device-info consumers.
    if (deviceInfo) {
        consumers.applyDeviceInfo =
            [deviceInfo](const Bytes& frame) -> std::optional<QZSessionPacketRouter::DeviceInfoAnswer> {
            // The frame is folded first. The router learns only a pairing result or a battery, and
            // gets an empty answer for any other decoded kind.
            const auto response = deviceInfo->apply(frame);
            if (!response) return std::nullopt;
            QZSessionPacketRouter::DeviceInfoAnswer answer;
            if (const auto* pairing = response->get_if<DeviceInfoResponse::ConnectionPairing>()) {
                answer.connectionPairing = pairing->result;
            } else if (const auto* battery = response->get_if<DeviceInfoResponse::Battery>()) {
                answer.battery = battery->battery;
            }
            return answer;
        };
        consumers.currentDeviceInfo = [deviceInfo] { return deviceInfo->current(); };
    }
    auto activity = connectionActivity_;
    // The router treats the session as active only while the session's flag is set and the host
    // accepts the token.
    QZSessionPacketRouter router(
        sessionID_,
        [activity, test = isConnectionActive_, token = connectionToken_] {
            return activity->isActive() && test(token);
        },
        eventStream_, clientEventStream_, deviceInfoState_, rawDataHub_, publicRawDataHub_,
        std::move(consumers), logger_);
    // Every service has subscribed to the internal hub by now, so none misses a frame.
    router.start(std::move(rawDataStream), std::move(inboundQueue));

    // The file-trans channel's watchdog ends the session quietly.
    std::weak_ptr<QZBLESession> weakSession = weak_from_this();
    // A weak capture keeps the handler from holding the session alive. If the session is already
    // gone, nothing happens. Otherwise deactivate ends it without disconnect events, the transport
    // call or the host handler.
    serviceGraph_->fileTrans->setTerminalHandler([weakSession] {
        if (auto session = weakSession.lock()) session->deactivate();
    });
}

// ---- identity and streams ---------------------------------------------------------------------

std::string QZBLESession::deviceIdentifier() const {
    // The peripheral's UUID text, not the MAC-based device key.
    return peripheral_.id.uuidString();
}

std::vector<QZDeviceIdentifier> QZBLESession::deviceIdentifiers() const {
    // Read from the published value stream, not from the device-info service.
    return deviceInfoState_->read([](const QZBLEDeviceInfo& info) { return info.deviceIdentifiers(); });
}

async::AsyncStream<QZBLEEvent> QZBLESession::events() const {
    return eventStream_->stream();
}

async::AsyncStream<QZBLEDeviceInfo> QZBLESession::deviceInfoUpdates() const {
    return deviceInfoState_->makeStream();
}

async::AsyncStream<bool> QZBLESession::disconnectionUpdates() const {
    return disconnectionState_->makeStream();
}

// True once teardown has begun by either path. The host's connection test is not consulted.
bool QZBLESession::isDisconnected() const {
    return !connectionActivity_->isActive();
}

std::optional<QZDeviceCategory> QZBLESession::deviceCategory() const {
    const auto boundDevice =
        deviceInfoState_->read([](const QZBLEDeviceInfo& info) { return info.boundDevice; });
    // Resolved from the advertisement together with the published bound-device record, which may
    // be absent.
    return QZDeviceCategoryResolver::resolve(peripheral_.advertisement, boundDevice);
}

bool QZBLESession::isActiveNow() const {
    // Unlike isDisconnected, this also asks the host's connection test about this token.
    return connectionActivity_->isActive() && isConnectionActive_(connectionToken_);
}

// ---- device operations -------------------------------------------------------------------------

QZBLEDeviceInfo QZBLESession::initialize(std::chrono::system_clock::time_point date, const TimeZone& timeZone,
                                         const QZPairingPolicy& pairingPolicy) {
    detail::logLine(logger_, QZBLELogLevel::info, "session device info initializing");
    // An error thrown here propagates before anything is published, so a failed run emits neither
    // event.
    const QZBLEDeviceInfo info = deviceInfo()->initialize(date, timeZone, pairingPolicy);
    deviceInfoState_->send(info);
    eventStream_->emit(QZBLEEvent::DeviceInfoUpdated{info});
    eventStream_->emit(QZBLEEvent::PairSucceeded{info});
    detail::logLine(logger_, QZBLELogLevel::info, "session device info initialized");
    return info;
}

QZBLEDeviceInfo QZBLESession::refreshDeviceInfo() {
    const QZBLEDeviceInfo info = deviceInfo()->refresh();
    detail::logLine(logger_, QZBLELogLevel::info, "device info refreshed");
    deviceInfoState_->send(info);
    eventStream_->emit(QZBLEEvent::DeviceInfoUpdated{info});
    return info;
}

QZBattery QZBLESession::refreshBattery() {
    // The battery and the published info come from separate reads, so an answer folded between
    // them shows up only in the info.
    const QZBattery battery = deviceInfo()->refreshBattery();
    detail::logLine(logger_, QZBLELogLevel::info, "battery refreshed: " + std::to_string(battery.percent));
    const QZBLEDeviceInfo info = deviceInfo()->current();
    deviceInfoState_->send(info);
    eventStream_->emit(QZBLEEvent::SessionBatteryUpdated{sessionID_, battery});
    eventStream_->emit(QZBLEEvent::DeviceInfoUpdated{info});
    return battery;
}

QZBLEDeviceInfo QZBLESession::updateBoundDeviceInfo(const QZBoundDeviceInfo& bound) {
    const QZBLEDeviceInfo info = deviceInfo()->updateBoundDeviceInfo(bound);
    deviceInfoState_->send(info);
    eventStream_->emit(QZBLEEvent::DeviceInfoUpdated{info});
    return info;
}

// Sent as an unanswered command through the raw service's executor, and the result is discarded.
void QZBLESession::sendCommand(const Bytes& frame) {
    (void)raw()->executor()->execute(commands::unanswered(frame));
}

async::AsyncThrowingStream<SicheWfServiceFileProgress> QZBLESession::sendSicheWfServiceFile(
    const std::string& path, std::int64_t fileType, std::int64_t index) {
    // Returns a stream that has already finished with the error, so callers handle these failures
    // like the provider's own.
    auto failed = [](QZBLEError error) {
        auto [stream, feed] = async::AsyncThrowingStream<SicheWfServiceFileProgress>::makeStream();
        feed.finishThrowing(std::move(error));
        return std::move(stream);
    };
    // Checks only the session's own flag, not the host's connection test.
    if (!connectionActivity_->isActive()) return failed(QZBLEError::disconnectedDuringCommand());
    if (!sicheWfServiceFileProvider_) {
        return failed(QZBLEError::vendorFailedMessage("Siche WFService file provider unavailable"));
    }
    return sicheWfServiceFileProvider_->sendFile(
        SicheWfServiceFileRequest{sessionID_, deviceIdentifier(), path, fileType, index});
}

// Throws unsupported when file transfer is switched off.
std::shared_ptr<FileTransferService> QZBLESession::makeFileTransferService() {
    return fileTransferServiceFactory_();
}

// ---- unbind ------------------------------------------------------------------------------------

async::AsyncThrowingStream<QZUnbindEvent> QZBLESession::unbindBle(const QZUnbindOptions& options) {
    auto made = async::AsyncThrowingStream<QZUnbindEvent>::makeStream();
    const auto feed = made.second;  // a named copy: lambdas capture it
    // The flow holds the session weakly. If the session is gone when the flow runs, the stream
    // finishes with disconnectedDuringCommand.
    std::weak_ptr<QZBLESession> weakSession = weak_from_this();
    const bool sendCommandToDevice = options.sendDeviceUnbindCommand;
    // Events come in order: starting, then commandSkipped or commandSent (or a logged failure),
    // then disconnecting, then failed or completed. The session disconnects on every path, even
    // after a failed command.
    async::Task<void> flow([weakSession, feed, sendCommandToDevice] {
        auto session = weakSession.lock();
        if (!session) {
            feed.finishThrowing(QZBLEError::disconnectedDuringCommand());
            return;
        }
        const auto& id = session->sessionID_;
        auto event = [&](QZUnbindState state, std::optional<std::string> message = std::nullopt) {
            (void)feed.yield(QZUnbindEvent{id, state, std::move(message)});
        };
        auto log = [&](QZBLELogLevel level, const std::string& line) {
            detail::logLine(session->logger_, level, line);
        };
        event(QZUnbindState::starting);
        log(QZBLELogLevel::info, "QZBLEUnbind starting session=" + id.rawValue() +
                                     " mac=" + session->peripheral_.mac.value_or(""));
        std::exception_ptr failure;
        std::string failureText;
        if (!sendCommandToDevice) {
            event(QZUnbindState::commandSkipped, "disabled by options");
            log(QZBLELogLevel::info,
                "QZBLEUnbind command skipped: disabled by options session=" + id.rawValue());
        } else if (!session->isActiveNow()) {
            event(QZUnbindState::commandSkipped, "session is inactive");
            log(QZBLELogLevel::info, "QZBLEUnbind command skipped: inactive session=" + id.rawValue());
        } else {
            try {
                const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
                (void)session->executor_->execute(builder.unbindRequest(platform::phoneModelName()));
                event(QZUnbindState::commandSent);
                log(QZBLELogLevel::info, "QZBLEUnbind command sent FFE0 type=2 session=" + id.rawValue());
            } catch (const std::exception& error) {
                // The failure is kept rather than rethrown so the disconnect below still runs
                // before the stream ends.
                failure = std::current_exception();
                failureText = error.what();
                log(QZBLELogLevel::error,
                    "QZBLEUnbind command failed session=" + id.rawValue() + " error=" + failureText);
            } catch (...) {
                failure = std::current_exception();
                failureText = "unknown error";
                log(QZBLELogLevel::error,
                    "QZBLEUnbind command failed session=" + id.rawValue() + " error=" + failureText);
            }
        }
        event(QZUnbindState::disconnecting);
        log(QZBLELogLevel::info, "QZBLEUnbind disconnecting session=" + id.rawValue());
        // Runs on every path. If teardown has already begun, disconnect returns at once.
        session->disconnect();
        if (failure) {
            event(QZUnbindState::failed, failureText);
            // Handed over, not shared: the listener then holds the error's last reference.
            feed.finish(std::move(failure));
            return;
        }
        event(QZUnbindState::completed);
        log(QZBLELogLevel::info, "QZBLEUnbind completed session=" + id.rawValue());
        feed.finish();
    });
    // A listener that stops listening cancels the flow; a command then in flight may fail.
    feed.setOnTermination([flow](async::StreamTermination why) mutable {
        if (why == async::StreamTermination::cancelled) flow.cancel();
    });
    return std::move(made.first);
}

// ---- ending ------------------------------------------------------------------------------------

bool QZBLESession::beginTeardown() {
    // When the activity flag refuses deactivation, nothing else runs, so both teardown paths share
    // this guard.
    if (!connectionActivity_->deactivate()) return false;
    // Closing the gate makes every service's gated executor refuse new commands before listeners
    // hear of the disconnection.
    commandGate_->setActive(false);
    disconnectionState_->send(true);
    return true;
}

void QZBLESession::stopEverything() {
    // Cancels every service the factories registered, including those made through
    // makeFileTransferService.
    for (const auto& service : fileTransferRegistry_->storedServices()) service->cancel();
    serviceGraph_->media->cancelIncomingTask();
    serviceGraph_->media->coordinator()->handleSessionDisconnected();
    serviceGraph_->callRecording->handleSessionDisconnected();
}

void QZBLESession::disconnect() {
    if (!beginTeardown()) return;
    // The disconnecting event is emitted before services stop, while the event stream is still
    // open.
    eventStream_->emit(QZBLEEvent::ConnectionStateChanged{QZConnectionState::disconnecting(sessionID_)});
    detail::logLine(logger_, QZBLELogLevel::info,
                    connectionLogContext_.logFields("session disconnect.request", std::nullopt, std::nullopt,
                                                    std::nullopt, true));
    stopEverything();
    // The manual terminal state is emitted only when the session was built to do so, still before
    // the event stream finishes.
    if (emitsManualTerminal_) {
        eventStream_->emit(QZBLEEvent::ConnectionStateChanged{
            QZConnectionState::disconnected(sessionID_, QZDisconnectReason::manual)});
    }
    // Finishes the hubs and the event stream, so no event can be emitted after this line.
    closeChannelsAndStreams();
    // The transport is disconnected only when both the flag is set and a transport exists.
    if (disconnectsTransportOnManualDisconnect_ && transport_) {
        auto scoped = std::dynamic_pointer_cast<QZBLEOperationScopedSessionTransport>(transport_);
        runHostHandler([&] {
            // Disconnects by token only when operation-scoped cleanup is on and the transport
            // supports it. Otherwise the whole peripheral is disconnected.
            if (usesOperationScopedTransportCleanup_ && scoped) {
                scoped->disconnect(connectionToken_);
            } else {
                transport_->disconnect(peripheral_);
            }
        });
    }
    // The host's disconnect handler runs last, after every stream has finished.
    runHostHandler(disconnectHandler_);
}

// A quiet teardown: no disconnecting or manual event, no transport call and no host disconnect
// handler.
void QZBLESession::deactivate() {
    if (!beginTeardown()) return;
    stopEverything();
    closeChannelsAndStreams();
}

void QZBLESession::closeChannelsAndStreams() {
    serviceGraph_->fileTrans->coordinator()->handleSessionDisconnected(false);
    // The callback comes from marking the state disconnected but runs only after the pay-code
    // coordinator has handled the disconnect, guarded so a throwing host callback does not stop
    // the rest.
    auto callback = serviceGraph_->payCodeChannel->state()->markDisconnected();
    serviceGraph_->payCodeChannel->coordinator()->handleSessionDisconnected();
    runHostHandler(callback);
    paymentTransportCoordinator_->handleSessionDisconnected();
    // Finishing the hubs ends every subscriber stream, the host's raw-data stream included. The
    // event stream is finished last.
    rawDataHub_->finish();
    publicRawDataHub_->finish();
    eventStream_->finish();
}

}  // namespace qzble
