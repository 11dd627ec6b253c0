#pragma once

#include <cstdint>
#include <string>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The name of an inbound frame for the traffic log: extended frames (header 0xEA) by their
/// extended command, every other frame by its standard command; "unknown"/"unknownExtended"
/// for commands without a name.
std::string rxCommandName(std::uint8_t header, std::uint8_t command);

/// "cmd=0x91 name=batteryLevel header=0xAB len=8"; for fewer than 5 bytes
/// "cmd=- name=unknown header=0xAB" (header 0x00 when empty) without a length.
std::string rxFrameSummary(ByteView value);

/// The line of a device-audio packet (first byte 0xA4): stream ID, sequence, status and sizes.
std::string deviceAudioRxLine(ByteView value);

/// The whole traffic line of one inbound value: the device-audio line for audio packets, else
/// "RX notify " with the summary and the bytes. Credential-carrying frames show only their head.
std::string rxTrafficLine(ByteView value);

/// The traffic line of a continuation packet of a frame in progress: "RX notify " with the summary
/// and the bytes, whatever its first byte. When the frame is a credential frame only the sequence
/// byte shows.
std::string rxContinuationTrafficLine(ByteView value, bool credentialFrame);

}  // namespace qzble
