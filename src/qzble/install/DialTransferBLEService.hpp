#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qzble/features/extras/ExtrasCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// Sends one watch-face file over the ordinary command channel: blocks of 1024 bytes, each
/// announced by a dial-serial command (0xB0) and carried by dial-data commands (0xAF) of at most
/// mtu - 8 bytes, every one of them answered by the device before the next goes out. A block
/// longer than one data command goes in several, each carrying the block's index and the
/// length field mtu - 3.
///
/// Holds only constant fields; calls may run concurrently (their commands then interleave on the
/// executor's queue).
class DialTransferBLEService {
  public:
    /// (block index, block count, whether it was the last block); called once a block is accepted.
    using OnProgress = std::function<void(std::int64_t index, std::int64_t count, bool last)>;
    static constexpr std::int64_t kBlockSize = 1024;

    explicit DialTransferBLEService(std::shared_ptr<BLECommandExecutor> executor);

    /// Throws `FileInstallError::invalidFile()` for a missing, unreadable or empty file, and
    /// `QZBLEError::vendorFailedMessage` for an mtu below 8 or above 65538 and for a file of more
    /// than 65536 blocks, before any command; then the first command's error, unchanged.
    void transfer(const std::string& filePath, std::int64_t mtu, const OnProgress& onProgress);

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    ExtrasCommandBuilder builder_;
};

}  // namespace qzble
