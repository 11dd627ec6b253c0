/*
 * Bundles a session's feature services into one aggregate so they can be passed around together.
 * Most members are shared pointers to classes that are only forward-declared here. The three held
 * by value, aiMusic, record and navigation, need complete types, which is why only their headers
 * are included.
 */
#pragma once

#include <memory>

#include "qzble/features/aimusic/AIMusicService.hpp"
#include "qzble/features/navigation/NavigationService.hpp"
#include "qzble/features/record/RecordService.hpp"

namespace qzble {

class DeviceInfoService;
class DeviceService;
class SettingsService;
class HealthDataService;
class UserService;
class WeatherService;
class NotificationService;
class FileTransChannelService;
class DeviceAudioStreamService;
class QZCallRecordingService;
class TransferService;
class DialService;
class ScheduleService;
class EbookService;
class SportService;
class WechatReplyService;
class QZOTAService;
class MediaService;
class GalleryService;
class AppMarketService;
class PayCodeChannelService;
class QZFileTransService;
class QZPayCodeControlService;
class AiService;
class CallTranslationService;
class GPTService;
class TranslateService;
class ReligionService;
class RingService;
class BarrageService;
class RawCommandService;

/// A session's 34 feature services, held together; the same objects as the session's fields.
struct QZSessionServiceGraph {
    std::shared_ptr<DeviceInfoService> deviceInfo;
    std::shared_ptr<DeviceService> device;
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<HealthDataService> health;
    std::shared_ptr<UserService> user;
    std::shared_ptr<WeatherService> weather;
    std::shared_ptr<NotificationService> notification;
    // The file-trans channel service; fileTransService below is a separate member of a different
    // type, not another handle to this one.
    std::shared_ptr<FileTransChannelService> fileTrans;
    std::shared_ptr<DeviceAudioStreamService> deviceAudioStream;
    std::shared_ptr<QZCallRecordingService> callRecording;
    std::shared_ptr<TransferService> transfer;
    std::shared_ptr<DialService> dial;
    std::shared_ptr<ScheduleService> schedule;
    std::shared_ptr<EbookService> ebook;
    std::shared_ptr<SportService> sport;
    std::shared_ptr<WechatReplyService> wechatReply;
    std::shared_ptr<QZOTAService> ota;
    std::shared_ptr<MediaService> media;
    std::shared_ptr<GalleryService> gallery;
    std::shared_ptr<AppMarketService> appMarket;
    // The pay-code channel service; payCodeControl further down is a separate member of a
    // different type.
    std::shared_ptr<PayCodeChannelService> payCodeChannel;
    std::shared_ptr<QZFileTransService> fileTransService;
    std::shared_ptr<QZPayCodeControlService> payCodeControl;
    std::shared_ptr<AiService> ai;
    std::shared_ptr<CallTranslationService> callTranslation;
    // Held by value rather than by pointer; its default member initializer passes nullptr to the
    // constructor, as record and navigation do.
    AIMusicService aiMusic{nullptr};
    std::shared_ptr<GPTService> gpt;
    std::shared_ptr<TranslateService> translate;
    RecordService record{nullptr};
    NavigationService navigation{nullptr};
    std::shared_ptr<ReligionService> religion;
    std::shared_ptr<RingService> ring;
    std::shared_ptr<BarrageService> barrage;
    std::shared_ptr<RawCommandService> raw;
};

}  // namespace qzble
