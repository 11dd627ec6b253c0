/*
 * Parses stream header (0xA2) and data (0xA4) packets by fixed offsets. Both have the ID at 1;
 * headers then carry type, package size and file size, and data packets carry index and status. A
 * header opens an entry in streams_ and answers start. A data packet becomes Data events, and a
 * nonzero status closes its entry with an Ended or Failed event. While suppressed, call-recording
 * streams are marked externally owned and ignored until a data packet ends them.
 */
#include "qzble/channels/audio/DeviceAudioStreamReceiver.hpp"

#include "qzble/support/ByteReader.hpp"

namespace qzble {

namespace {

using Event = DeviceAudioStreamEvent;

std::int64_t code(DeviceAudioStreamCtrl ctrl) {
    return rawValue(ctrl);
}

}  // namespace

std::vector<DeviceAudioStreamEvent> DeviceAudioStreamReceiver::handleHeaderPacket(ByteView packet) {
    const ByteReader reader(packet);
    const auto rawID = reader.be32At(1);
    const auto rawType = reader.be16At(5);
    // A packet whose ID or type cannot be read is dropped with no event and no answer.
    if (!rawID || !rawType) return {};
    const std::int64_t streamId = *rawID;
    const std::int64_t type = *rawType;
    if (type == DeviceAudioStreamType::callRecordOpusAudio && suppressesCallRecording_) {
        streams_.erase(streamId);
        externallyOwnedStreamIDs_.insert(streamId);
        return {};
    }
    // A header of any other type for a reused ID takes that ID back from external ownership.
    externallyOwnedStreamIDs_.erase(streamId);
    const auto packageSize = reader.be16At(7);
    const auto fileSize = reader.be32At(9);
    if (!packageSize || !fileSize) return {};
    if (acceptedTypes_ && !acceptedTypes_->contains(type)) {
        sendCtrl_(streamId, code(DeviceAudioStreamCtrl::fail));
        return {Event{Event::Failed{streamId, type, "unsupported stream type", std::nullopt}}};
    }
    streams_[streamId] = StreamInfo{streamId, type, *packageSize, *fileSize};
    sendCtrl_(streamId, code(DeviceAudioStreamCtrl::start));
    return {Event{Event::Started{streamId, type, *packageSize, *fileSize}}};
}

std::vector<DeviceAudioStreamEvent> DeviceAudioStreamReceiver::handleDataPacket(ByteView packet) {
    const ByteReader reader(packet);
    const auto rawID = reader.be32At(1);
    if (!rawID) return {};
    const std::int64_t streamId = *rawID;
    const auto index = reader.be16At(5);
    const auto status = reader.u8At(7);
    if (externallyOwnedStreamIDs_.contains(streamId)) {
        // A nonzero status ends the handed-over stream, so its ID is forgotten. A status that
        // cannot be read keeps the stream handed over.
        if (status && *status != 0) externallyOwnedStreamIDs_.erase(streamId);
        return {};
    }
    if (!index || !status) return {};
    const auto entry = streams_.find(streamId);
    if (entry == streams_.end()) {
        return {
            Event{Event::Failed{streamId, -1, "stream data received before stream header", std::nullopt}}};
    }
    const StreamInfo info = entry->second;
    std::vector<Event> events;
    // Pieces take consecutive indexes starting at the packet's index, so index 7 with three pieces
    // gives 7, 8 and 9.
    std::int64_t pieceIndex = *index;
    for (auto& piece : splitPayload(reader.tailFrom(8), info.packageSize)) {
        events.push_back(Event{Event::Data{streamId, info.type, std::move(piece), pieceIndex++, *status}});
    }
    if (*status == 0) return events;

    streams_.erase(entry);
    // Assistant voice streams get no finish or fail answer from here.
    const bool assistantVoice = info.type == DeviceAudioStreamType::appLlmOpusAudio;
    if (*status == 1) {
        if (!assistantVoice) sendCtrl_(streamId, code(DeviceAudioStreamCtrl::finish));
        events.push_back(Event{Event::Ended{streamId, info.type, {}, 1}});
    } else {
        if (!assistantVoice) sendCtrl_(streamId, code(DeviceAudioStreamCtrl::fail));
        events.push_back(Event{Event::Failed{streamId, info.type, "stream ended abnormally", *status}});
    }
    return events;
}

}  // namespace qzble
