#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// One outbound frame of the device protocol and how the link must treat it.
struct BLECommand {
    /// The complete frame, header to last payload byte, exactly as written.
    Bytes data;
    /// Split into packets by the packetizer instead of one write.
    bool requiresPacketizing = false;
    /// Stay active in the command queue until a matching notification or the time-out.
    bool expectsResponse = false;
    /// Header the response must carry; absent means byte 0 of `data`.
    std::optional<std::uint8_t> expectedResponseHeader;
    /// Command byte (offset 4) the response must carry; absent means byte 4 of `data`.
    std::optional<std::uint8_t> expectedResponseCommand;
    /// Seconds the queue waits for the response; finite and not negative.
    double timeout = 0;

    friend bool operator==(const BLECommand&, const BLECommand&) = default;

    /// Each byte as two upper-case hexadecimal digits, in order.
    static std::vector<std::string> hexBytes(ByteView data);
    /// "cmd=0x21 header=0xAB"; "-" for a byte the data does not have.
    static std::string shortDescription(ByteView data);
    /// Short description, then " len=" and the size, then " bytes=" and the bytes. Frames that
    /// carry credentials show only their head (see `trafficHex`).
    static std::string logDescription(ByteView data);

    std::string shortDescription() const { return shortDescription(data); }
    std::string logDescription() const { return logDescription(data); }
};

}  // namespace qzble
