/*
 * The media feature of a session. It decodes media-control frames from the raw data stream, lets
 * the coordinator match them to requests and passes the rest on to the host's handler. Photo,
 * video and audio calls check the time-out and block through the coordinator, and recording state
 * is read and streamed from the coordinator's state stream. Music commands go out through the
 * coordinator's executor and music installs through the transfer engine. Only the constructors
 * taking a raw data stream subscribe a consumer and turn control-response routing on.
 */
#include "qzble/features/media/MediaService.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/features/detail/FeatureInstall.hpp"
#include "qzble/features/media/MediaControlCoordinator.hpp"
#include "qzble/features/music/MusicCommandBuilder.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/transfer/TransferEngine.hpp"

namespace qzble {

namespace {
// Six prefix bytes, then message type, type, action, result and reason; the length 8 in the prefix
// counts the bytes from the channel byte on.
constexpr std::size_t kControlFrameLength = 11;
// Header, length 8, feature channel, media command 0x34, control key 0x11.
constexpr std::array<std::uint8_t, 6> kControlFramePrefix{frame::kExtendedHeader, 0x00, 0x08,
                                                          frame::kFeatureChannel, 0x34, 0x11};
}  // namespace

std::optional<QZMediaControlEvent> MediaService::parseControlResponse(ByteView frame) {
    const ByteReader f(frame);
    if (f.size() != kControlFrameLength) return std::nullopt;
    const auto prefix = f.viewAt(0, kControlFramePrefix.size());
    if (!prefix || !std::equal(kControlFramePrefix.begin(), kControlFramePrefix.end(), prefix->begin())) {
        return std::nullopt;
    }
    const auto rawMessageType = f.u8At(6), rawType = f.u8At(7), rawAction = f.u8At(8), rawResult = f.u8At(9),
               rawReason = f.u8At(10);
    if (!rawMessageType || !rawType || !rawAction || !rawResult || !rawReason) return std::nullopt;
    const auto messageType = fromRawQZMediaControlMessageType(*rawMessageType);
    const auto type = fromRawQZMediaControlType(*rawType);
    const auto action = fromRawQZMediaControlAction(*rawAction);
    const auto result = fromRawQZMediaControlResult(*rawResult);
    // Any byte that names no known value drops the frame, so it reaches neither the coordinator
    // nor the handler.
    if (!messageType || !type || !action || !result) return std::nullopt;
    // Stopping a photo means nothing; the device never sends it.
    if (*type == QZMediaControlType::photo && *action == QZMediaControlAction::stop) return std::nullopt;
    // The raw reason is kept on every event; only a failure also gets the decoded reason.
    const std::int64_t reason = *rawReason;
    QZMediaControlEvent event{*messageType, *type, *action, *result, std::nullopt, reason};
    if (*result == QZMediaControlResult::failure)
        event.failureReason = QZMediaControlFailureReason::fromCode(reason);
    return event;
}

Bytes MediaService::makeControlPayload(QZMediaControlType type, QZMediaControlAction action) {
    // The length 5 counts the bytes from the channel byte through the action.
    return {frame::kExtendedHeader, 0x00, 0x05, frame::kFeatureChannel, 0x34, 0x11, rawValue(type),
            rawValue(action)};
}

MediaService::MediaService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                           std::shared_ptr<TransferEngine> transferEngine)
    : sessionID_(std::move(sessionID)),
      transferEngine_(std::move(transferEngine)),
      coordinator_(std::make_shared<MediaControlCoordinator>(std::move(executor))) {}

MediaService::MediaService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                           std::shared_ptr<TransferEngine> transferEngine,
                           async::AsyncStream<Bytes> rawDataStream, EventHandler eventHandler)
    : MediaService(executor, std::move(sessionID), std::move(transferEngine), std::move(rawDataStream),
                   std::move(eventHandler), std::make_shared<MediaControlCoordinator>(executor)) {}

// The executor argument is unused here; the coordinator carries its own.
MediaService::MediaService(std::shared_ptr<BLECommandExecutor>, QZBLESessionID sessionID,
                           std::shared_ptr<TransferEngine> transferEngine,
                           async::AsyncStream<Bytes> rawDataStream, EventHandler eventHandler,
                           std::shared_ptr<MediaControlCoordinator> coordinator)
    : sessionID_(std::move(sessionID)),
      transferEngine_(std::move(transferEngine)),
      coordinator_(std::move(coordinator)),
      supportsControlResponseRouting_(true) {
    incoming_ = rawDataStream.consume(
        "qzble.media", [coordinator = coordinator_, handler = std::move(eventHandler)](Bytes&& frame) {
            const auto event = parseControlResponse(frame);
            // A frame is handed on only when three things hold: it parses, the coordinator lets it
            // through (it is not a swallowed late answer and does not come after the end), and a
            // handler is set.
            if (!event || !coordinator->handleIncoming(*event) || !handler) return;
            try {
                handler(*event);
            } catch (...) {
                // The host's handler failed; the next frame still goes through.
            }
        });
}

MediaService::~MediaService() {
    // Ends the raw-stream consumer together with the service.
    cancelIncomingTask();
}

void MediaService::cancelIncomingTask() {
    incoming_.cancel();
}

QZMediaControlEvent MediaService::control(QZMediaControlType type, QZMediaControlAction action,
                                          double timeout) const {
    // Without the raw-stream consumer, nothing here feeds answers to the coordinator. The time-out
    // check below refuses NaN, infinity, 0, negatives and anything from about 1.84e10 seconds up;
    // 5.0 passes.
    if (!supportsControlResponseRouting_) throw QZBLEError::unsupported();
    // 2^64 nanoseconds in seconds: the longest time-out the clock can count.
    if (!std::isfinite(timeout) || !(timeout > 0) || !(timeout < 18446744073.709553))
        throw QZBLEError::protocolInvalidMessage("media control timeout is out of range");
    return coordinator_->control(type, action, timeout);
}

QZMediaControlEvent MediaService::takePhoto(double timeout) const {
    return control(QZMediaControlType::photo, QZMediaControlAction::start, timeout);
}

QZMediaControlEvent MediaService::setVideoRecording(bool recording, double timeout) const {
    // Video and audio map the flag to start or stop; photo always sends start.
    return control(QZMediaControlType::video,
                   recording ? QZMediaControlAction::start : QZMediaControlAction::stop, timeout);
}

QZMediaControlEvent MediaService::setAudioRecording(bool recording, double timeout) const {
    return control(QZMediaControlType::audio,
                   recording ? QZMediaControlAction::start : QZMediaControlAction::stop, timeout);
}

QZMediaControlState MediaService::controlState() const {
    // After the session's end this stays the empty state published on disconnection.
    return coordinator_->stateStream()->currentValue();
}

async::AsyncStream<QZMediaControlState> MediaService::controlStateUpdates() const {
    // A subscriber gets the current value first; after the session's end it gets that value and
    // ends at once.
    return coordinator_->stateStream()->makeStream();
}

void MediaService::getLocalMusicList() const {
    // Music commands bypass the coordinator's queue and use its executor directly, one frame per
    // call.
    features::send(*coordinator_->executor(), MusicCommandBuilder{}.requestMusicList());
}

void MediaService::sendLocalMusicState(std::int64_t state, std::int64_t code) const {
    features::send(*coordinator_->executor(), MusicCommandBuilder{}.sendTransportStatus(state, code));
}

async::AsyncThrowingStream<QZTransferProgress> MediaService::installMusic(const std::string& path,
                                                                          QZTransferAdapterKind adapter,
                                                                          std::int64_t totalBytes) const {
    // Progress comes from the transfer engine's stream; the request is built with this session's
    // id.
    return transferEngine_->start(
        features::installRequest("music-", sessionID_, QZTransferKind::music, adapter, path, totalBytes));
}

}  // namespace qzble
