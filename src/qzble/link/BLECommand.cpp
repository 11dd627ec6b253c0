#include "qzble/link/BLECommand.hpp"

#include <cstdio>

#include "qzble/link/TrafficLogFormatter.hpp"

namespace qzble {

namespace {
std::string hexByte(std::uint8_t byte, const char* format) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(byte));
    return buffer;
}
}  // namespace

std::vector<std::string> BLECommand::hexBytes(std::span<const std::uint8_t> data) {
    std::vector<std::string> out;
    out.reserve(data.size());
    for (std::uint8_t byte : data) out.push_back(hexByte(byte, "%02X"));
    return out;
}

std::string BLECommand::shortDescription(std::span<const std::uint8_t> data) {
    std::string out = "cmd=";
    out += data.size() >= 5 ? hexByte(data[4], "0x%02X") : "-";
    out += " header=";
    out += data.empty() ? "-" : hexByte(data[0], "0x%02X");
    return out;
}

std::string BLECommand::logDescription(std::span<const std::uint8_t> data) {
    return shortDescription(data) + " len=" + std::to_string(data.size()) + " bytes=" + trafficHex(data);
}

}  // namespace qzble
