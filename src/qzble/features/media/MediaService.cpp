#include "qzble/features/media/MediaService.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "qzble/features/media/MediaControlCoordinator.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"

namespace qzble {

namespace {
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
    if (!messageType || !type || !action || !result) return std::nullopt;
    // Stopping a photo means nothing; the device never sends it.
    if (*type == QZMediaControlType::photo && *action == QZMediaControlAction::stop) return std::nullopt;
    const std::int64_t reason = *rawReason;
    QZMediaControlEvent event{*messageType, *type, *action, *result, std::nullopt, reason};
    if (*result == QZMediaControlResult::failure)
        event.failureReason = QZMediaControlFailureReason::fromCode(reason);
    return event;
}

MediaService::MediaService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                           std::shared_ptr<TransferEngine> transferEngine,
                           async::AsyncStream<Bytes> rawDataStream, EventHandler eventHandler,
                           std::shared_ptr<MediaControlCoordinator> coordinator)
    : executor_(std::move(executor)),
      sessionID_(std::move(sessionID)),
      transferEngine_(std::move(transferEngine)),
      coordinator_(std::move(coordinator)) {
    auto frames = std::make_shared<async::AsyncStream<Bytes>>(std::move(rawDataStream));
    incomingTask_.emplace([frames, handler = std::move(eventHandler)] {
        try {
            while (auto frame = frames->next()) {
                if (auto event = parseControlResponse(*frame); event && handler) handler(*event);
            }
        } catch (...) {
            // Cancelled, or a handler failed: the incoming task ends.
        }
    });
}

void MediaService::cancelIncomingTask() {
    if (incomingTask_) incomingTask_->cancel();
}

}  // namespace qzble
