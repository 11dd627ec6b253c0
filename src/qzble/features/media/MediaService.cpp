#include "qzble/features/media/MediaService.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "qzble/features/media/MediaControlCoordinator.hpp"

namespace qzble {

namespace {
constexpr std::size_t kControlFrameLength = 11;
constexpr std::array<std::uint8_t, 6> kControlFramePrefix{0xEA, 0x00, 0x08, 0x00, 0x34, 0x11};
}  // namespace

std::optional<QZMediaControlEvent> MediaService::parseControlResponse(ByteView frame) {
    if (frame.size() != kControlFrameLength) return std::nullopt;
    if (!std::equal(kControlFramePrefix.begin(), kControlFramePrefix.end(), frame.begin()))
        return std::nullopt;
    const auto messageType = fromRawQZMediaControlMessageType(frame[6]);
    const auto type = fromRawQZMediaControlType(frame[7]);
    const auto action = fromRawQZMediaControlAction(frame[8]);
    const auto result = fromRawQZMediaControlResult(frame[9]);
    if (!messageType || !type || !action || !result) return std::nullopt;
    // Stopping a photo means nothing; the device never sends it.
    if (*type == QZMediaControlType::photo && *action == QZMediaControlAction::stop) return std::nullopt;
    const std::int64_t reason = frame[10];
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
