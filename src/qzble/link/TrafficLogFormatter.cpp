/*
 * Decides which outgoing frames carry secrets and prints frame bytes for the traffic log. Ordinary
 * frames appear in full, and credential frames keep only a head that identifies them.
 * isCredentialFrame classifies a frame by its first byte and then by the header, command and key
 * offsets of the frame codec. trafficHex uses that verdict and visibleHead to choose how many
 * bytes stay visible. redactedHex prints those bytes plus a count of the hidden rest.
 */
#include "qzble/link/TrafficLogFormatter.hpp"

#include <algorithm>

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble {

namespace {

constexpr std::uint8_t kPairingCommand = 0xE0;
constexpr std::uint8_t kPayCodeMarker = 0x02;
constexpr std::uint8_t kPayCodeControlCommand = 0x23;
constexpr std::uint8_t kMessageReplyCommand = 0x35;
constexpr std::uint8_t kVerificationCodeKey = 0x0A;
constexpr std::uint8_t kFileHeaderPacket = 0xA0;
constexpr std::uint8_t kFileDataPacket = 0xA1;
constexpr std::size_t kFilePacketHead = 5;  // flag, block, packet

// Bytes of a credential frame that are printed: enough to tell which frame it was.
std::size_t visibleHead(ByteView data) {
    const ByteReader reader(data);
    // A pay-code frame keeps its marker and one more byte. For example, a 30-byte frame prints its
    // first 2 bytes and then "<redacted 28 bytes>".
    if (reader.byteIs(0, kPayCodeMarker)) return std::min<std::size_t>(2, data.size());
    if (reader.byteIs(0, kFileHeaderPacket) || reader.byteIs(0, kFileDataPacket))
        return std::min(kFilePacketHead, data.size());
    // Any other credential frame keeps frame::kMinimumLength bytes. The min keeps a shorter frame
    // from reading past its end.
    return std::min<std::size_t>(frame::kMinimumLength, data.size());
}

}  // namespace

bool isCredentialFrame(ByteView data) {
    const ByteReader reader(data);
    if (reader.byteIs(0, kPayCodeMarker)) return true;
    // Block-protocol packets carry file contents, payment files among them.
    if (reader.byteIs(0, kFileHeaderPacket) || reader.byteIs(0, kFileDataPacket)) return true;
    using namespace frame;
    return (reader.byteIs(kHeaderOffset, kStandardHeader) &&
            reader.byteIs(kCommandOffset, kPairingCommand)) ||
           (reader.byteIs(kHeaderOffset, kExtendedHeader) &&
            (reader.byteIs(kCommandOffset, kPayCodeControlCommand) ||
             (reader.byteIs(kCommandOffset, kMessageReplyCommand) &&
              reader.byteIs(kKeyOffset, kVerificationCodeKey))));
}

std::string trafficHex(ByteView data) {
    if (!isCredentialFrame(data)) return hexString(data);
    return redactedHex(data, visibleHead(data));
}

std::string redactedHex(ByteView data, std::size_t visible) {
    // A visible count larger than the data shows every byte and reports 0 redacted.
    const std::size_t head = std::min(visible, data.size());
    std::string out = hexString(data.first(head));
    // With no visible bytes, the output begins directly with "<redacted", without a leading blank.
    if (head != 0) out.push_back(' ');
    out += "<redacted " + std::to_string(data.size() - head) + " bytes>";
    return out;
}

}  // namespace qzble
