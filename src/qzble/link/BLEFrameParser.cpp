#include "qzble/link/BLEFrameParser.hpp"


namespace qzble {

std::optional<BLEFrame> BLEFrameParser::parse(ByteView data) const {
    if (data.size() < 5) return std::nullopt;
    const auto header = fromRawBLEFrameHeader(data[0]);
    if (!header) return std::nullopt;
    BLEFrame frame;
    frame.header = *header;
    frame.declaredLength = static_cast<std::int64_t>(data[1]) * 256 + data[2];
    frame.channel = data[3];
    frame.command = data[4];
    frame.payload.assign(data.begin() + 5, data.end());
    frame.rawData.assign(data.begin(), data.end());
    return frame;
}

}  // namespace qzble
