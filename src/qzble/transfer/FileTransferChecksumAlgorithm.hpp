#pragma once

#include <cstdint>

namespace qzble {

/// The CRC-16 a file transfer checks its blocks with: CCITT-FALSE (`xmodem`) or MODBUS.
enum class FileTransferChecksumAlgorithm : std::uint8_t { xmodem, modbus };

}  // namespace qzble
