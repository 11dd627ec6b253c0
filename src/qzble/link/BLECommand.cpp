/*
 * Renders outbound frames as log text: per-byte hex, a short label from the command byte at offset
 * 4 and the header at offset 0, and a full description that adds the length and the bytes
 * formatted by `trafficHex`.
 */
#include "qzble/link/BLECommand.hpp"

#include "qzble/link/TrafficLogFormatter.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble {

std::vector<std::string> BLECommand::hexBytes(ByteView data) {
    std::vector<std::string> out;
    out.reserve(data.size());
    for (std::uint8_t byte : data) out.push_back(hexByte(byte));
    return out;
}

std::string BLECommand::shortDescription(ByteView data) {
    std::string out = "cmd=";
    out += data.size() >= 5 ? "0x" + hexByte(data[4]) : "-";
    out += " header=";
    out += data.empty() ? "-" : "0x" + hexByte(data[0]);
    return out;
}

std::string BLECommand::logDescription(ByteView data) {
    return shortDescription(data) + " len=" + std::to_string(data.size()) + " bytes=" + trafficHex(data);
}

}  // namespace qzble
