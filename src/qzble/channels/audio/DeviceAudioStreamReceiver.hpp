#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "qzble/channels/audio/DeviceAudioStreamPackets.hpp"

namespace qzble {

/// Turns one observation's inbound stream packets into events and control answers. Used by its
/// observation's task alone, one packet after the other; no lock. Streams of the call-recording
/// type are handed over: no event, no answer, until the device ends them.
class DeviceAudioStreamReceiver {
  public:
    /// Delivers one control packet (stream ID, code); throws the channel's error.
    using SendCtrl = std::function<void(std::int64_t streamId, std::int64_t code)>;

    DeviceAudioStreamReceiver(std::optional<std::set<std::int64_t>> acceptedTypes,
                              bool suppressesCallRecording, SendCtrl sendCtrl)
        : acceptedTypes_(std::move(acceptedTypes)),
          suppressesCallRecording_(suppressesCallRecording),
          sendCtrl_(std::move(sendCtrl)) {}

    /// A 0xA2 packet. Throws only what sendCtrl throws; the stream table keeps its changes.
    std::vector<DeviceAudioStreamEvent> handleHeaderPacket(ByteView packet);
    /// A 0xA4 packet; the same rule.
    std::vector<DeviceAudioStreamEvent> handleDataPacket(ByteView packet);

    const std::map<std::int64_t, StreamInfo>& streams() const { return streams_; }
    const std::set<std::int64_t>& externallyOwnedStreamIDs() const { return externallyOwnedStreamIDs_; }

  private:
    std::optional<std::set<std::int64_t>> acceptedTypes_;
    bool suppressesCallRecording_ = true;
    SendCtrl sendCtrl_;
    std::map<std::int64_t, StreamInfo> streams_;
    std::set<std::int64_t> externallyOwnedStreamIDs_;
};

}  // namespace qzble
