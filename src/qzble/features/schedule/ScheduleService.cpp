/*
 * Builds and sends schedule frames. command encodes one operation on one entry into an
 * extended-command frame. create, update and deleteEntry each build their frame and send it
 * through the shared executor, so a refused entry throws before the executor is touched.
 */
#include "qzble/features/schedule/ScheduleService.hpp"

#include <utility>

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/ByteWriter.hpp"

namespace qzble {

namespace {
constexpr std::uint8_t kScheduleCommand = 0x36;
constexpr std::uint8_t kScheduleKey = 0x01;
constexpr std::size_t kMaxContentBytes = 255;
}  // namespace

std::uint8_t rawValue(QZScheduleOperation operation) {
    return static_cast<std::uint8_t>(operation);
}

std::optional<QZScheduleOperation> fromRawQZScheduleOperation(std::uint8_t raw) {
    // Only the defined operations 1 to 3 map back; 0 and anything from 4 up give nullopt.
    if (raw < 1 || raw > 3) return std::nullopt;
    return static_cast<QZScheduleOperation>(raw);
}

BLECommand ScheduleService::command(QZScheduleOperation operation, const QZScheduleEntry& entry) {
    // The 255-byte limit is checked on the encoded content, because its length must fit the single
    // length byte written below.
    const auto content = features::encodable(entry.content);
    if (content.size() > kMaxContentBytes)
        throw QZBLEError::vendorFailedMessage("schedule content must not exceed 255 UTF-8 bytes");
    ByteWriter out;
    // The payload is the operation byte, an 8-byte id, a 4-byte time, a length byte and then the
    // content. Content "hi" gives 1+8+4+1+2 = 16 bytes.
    out.appendU8(rawValue(operation))
        .appendU64(entry.id)
        .appendU32(entry.timeSeconds)
        .appendU8(static_cast<std::uint8_t>(content.size()))
        .appendUtf8(content);
    auto result =
        features::featureCommand(kScheduleCommand, kScheduleKey, out.bytes(), features::Packets::never);
    result.expectsResponse = true;
    return result;
}

ScheduleService::ScheduleService(std::shared_ptr<BLECommandExecutor> executor)
    : executor_(std::move(executor)) {}

void ScheduleService::create(const QZScheduleEntry& entry) {
    features::send(*executor_, command(QZScheduleOperation::create, entry));
}
void ScheduleService::update(const QZScheduleEntry& entry) {
    features::send(*executor_, command(QZScheduleOperation::update, entry));
}
void ScheduleService::deleteEntry(const QZScheduleEntry& entry) {
    features::send(*executor_, command(QZScheduleOperation::delete_, entry));
}

}  // namespace qzble
