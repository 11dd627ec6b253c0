#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// True for frames whose payload carries credentials and must never reach a log in the clear:
/// the connection/unbind request (standard command 0xE0, it carries the account's user ID),
/// pay-code channel frames (first byte 0x02), pay-code control frames (extended command 0x23),
/// one-time verification codes the device passes on (extended command 0x35, key 0x0A) and the
/// block protocol's file packets (0xA0, 0xA1), which carry payment files among others.
bool isCredentialFrame(ByteView data);

/// The bytes as two-digit upper-case hexadecimal joined by one blank, as every traffic line
/// prints them. A credential frame shows only its head (header through command byte, or the
/// marker and kind byte of a pay-code frame, flag, block and packet number of a file packet)
/// followed by "<redacted N bytes>" for the rest.
/// Every log line that prints frame bytes goes through here.
std::string trafficHex(ByteView data);

/// The first `visible` bytes as `trafficHex` prints them, then "<redacted N bytes>" for the rest.
std::string redactedHex(ByteView data, std::size_t visible);

}  // namespace qzble
