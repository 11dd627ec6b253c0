#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The device's stream types (the two bytes at offset 5 of a stream header).
struct DeviceAudioStreamType {
    DeviceAudioStreamType() = delete;
    static constexpr std::int64_t appLlmOpusAudio = 1;
    static constexpr std::int64_t appLlmPhoto = 2;
    static constexpr std::int64_t wechatReplyOpusAudio = 3;
    static constexpr std::int64_t callRecordOpusAudio = 0x10;
    static constexpr std::int64_t normalRecordOpusAudio = 0x11;
};

/// Codes of the phone's stream control packet.
enum class DeviceAudioStreamCtrl : std::int64_t {
    start = 1,
    finish = 2,
    pause = 3,
    resume = 4,
    fail = 5,
    functionEndResume = 6,
};

constexpr std::int64_t rawValue(DeviceAudioStreamCtrl ctrl) {
    return static_cast<std::int64_t>(ctrl);
}

constexpr std::optional<DeviceAudioStreamCtrl> fromRawDeviceAudioStreamCtrl(std::int64_t raw) {
    if (raw < 1 || raw > 6) return std::nullopt;
    return static_cast<DeviceAudioStreamCtrl>(raw);
}

/// What an observer of the device's streams receives; every case names its stream and type.
struct DeviceAudioStreamEvent {
    struct Started {
        std::int64_t streamId = 0;
        std::int64_t type = 0;
        std::int64_t packageSize = 0;
        std::int64_t fileSize = 0;
        friend bool operator==(const Started&, const Started&) = default;
    };
    struct Data {
        std::int64_t streamId = 0;
        std::int64_t type = 0;
        Bytes bytes;
        std::int64_t index = 0;
        std::int64_t status = 0;
        friend bool operator==(const Data&, const Data&) = default;
    };
    struct Ended {
        std::int64_t streamId = 0;
        std::int64_t type = 0;
        Bytes bytes;
        std::int64_t status = 0;
        friend bool operator==(const Ended&, const Ended&) = default;
    };
    struct Failed {
        std::int64_t streamId = 0;
        std::int64_t type = 0;
        std::string reason;
        std::optional<std::int64_t> status;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    std::variant<Started, Data, Ended, Failed> value;

    std::int64_t streamId() const;
    std::int64_t type() const;
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }
    friend bool operator==(const DeviceAudioStreamEvent&, const DeviceAudioStreamEvent&) = default;
};

/// One open stream as a receiver keeps it.
struct StreamInfo {
    std::int64_t streamId = 0;
    std::int64_t type = 0;
    std::int64_t packageSize = 0;
    std::int64_t fileSize = 0;
    friend bool operator==(const StreamInfo&, const StreamInfo&) = default;
};

/// The 6-byte stream control packet: 0xA3, the low 32 bits of the ID (big-endian), the code
/// clamped to 0..255.
Bytes makeStreamControlPacket(std::int64_t streamId, std::int64_t status);

/// Cuts a payload into pieces of `packageSize` bytes; a size below 1, or not smaller than the
/// payload, keeps the payload whole. An empty payload gives no piece.
std::vector<Bytes> splitPayload(ByteView payload, std::int64_t packageSize);

}  // namespace qzble
