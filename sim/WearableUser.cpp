/*
 * Plays the watch's side of the settings-checksum exchange. `install` registers a silent responder
 * for the phone's sync-end frames, and `record` parses them. `askForSettingsChecksum` sends the
 * two checksums held at that moment. Each well-formed answer is appended to `answers_`. An answer
 * marked different replaces the matching checksum, so a later request sends the phone's value. A
 * single mutex guards both checksums and the answer list.
 */
#include "sim/WearableUser.hpp"

#include "qzble/support/ByteReader.hpp"

namespace qzble::sim {

namespace {

constexpr std::uint8_t kExtended = 0xEA;
constexpr std::uint8_t kFeatureChannel = 0x00;
constexpr std::uint8_t kSettingsSync = 0x02;
constexpr std::uint8_t kSyncKey = 0x01;
constexpr std::uint8_t kDifferent = 0x00;
constexpr std::uint8_t kUserChecksum = 0x00;
constexpr std::uint8_t kDeviceChecksum = 0x01;

}  // namespace

std::shared_ptr<WearableUser> WearableUser::install(const std::shared_ptr<VirtualWearable>& wearable,
                                                    std::uint16_t userCRC, std::uint16_t deviceCRC) {
    auto user = std::make_shared<WearableUser>(Token{}, wearable, userCRC, deviceCRC);
    wearable->respondWith(
        kExtended, kSettingsSync,
        [weak = std::weak_ptr<WearableUser>(user)](const BLEFrame& frame) -> std::optional<WearableAnswer> {
            if (auto self = weak.lock()) self->record(frame);
            return std::nullopt;  // a watch does not acknowledge the answer
        });
    return user;
}

WearableUser::WearableUser(Token, std::weak_ptr<VirtualWearable> wearable, std::uint16_t userCRC,
                           std::uint16_t deviceCRC)
    : wearable_(std::move(wearable)), userCRC_(userCRC), deviceCRC_(deviceCRC) {}

Bytes WearableUser::settingsChecksumRequest(std::uint16_t userCRC, std::uint16_t deviceCRC) {
    return extendedFrame(
        kFeatureChannel, kSettingsSync,
        Bytes{kSyncKey, static_cast<std::uint8_t>(userCRC >> 8), static_cast<std::uint8_t>(userCRC),
              static_cast<std::uint8_t>(deviceCRC >> 8), static_cast<std::uint8_t>(deviceCRC)});
}

void WearableUser::askForSettingsChecksum() {
    Bytes request;
    {
        std::lock_guard lock(mutex_);
        // Builds the request from a snapshot under the lock, then sends it outside the lock.
        request = settingsChecksumRequest(userCRC_, deviceCRC_);
    }
    if (auto wearable = wearable_.lock()) wearable->sendFrame(request);
}

void WearableUser::record(const BLEFrame& frame) {
    const ByteReader reader(frame.rawData);
    // Reads fixed offsets in the raw frame: key at 5, kind at 6, result at 7, and the checksum
    // big-endian at 8 and 9. A frame too short for any of them is ignored.
    const auto key = reader.u8At(5);
    const auto kind = reader.u8At(6);
    const auto result = reader.u8At(7);
    const auto crc = reader.be16At(8);
    if (frame.channel != kFeatureChannel || key != kSyncKey || !kind || !result || !crc) return;
    std::lock_guard lock(mutex_);
    // Answers reporting equal checksums are recorded too, but only a difference changes state.
    answers_.push_back({*kind, *result, *crc});
    if (*result != kDifferent) return;
    // For example, kind 1, result 0 and bytes AB CD set the device checksum to 0xABCD. A kind
    // other than 0 or 1 is recorded and changes nothing.
    if (*kind == kUserChecksum) userCRC_ = *crc;
    if (*kind == kDeviceChecksum) deviceCRC_ = *crc;
}

std::uint16_t WearableUser::userCRC() const {
    std::lock_guard lock(mutex_);
    return userCRC_;
}

std::uint16_t WearableUser::deviceCRC() const {
    std::lock_guard lock(mutex_);
    return deviceCRC_;
}

std::vector<WearableUser::ChecksumAnswer> WearableUser::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

}  // namespace qzble::sim
