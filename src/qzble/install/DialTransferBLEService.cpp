/*
 * Streams one file to the device block by block through the command executor. The whole file is
 * read into memory and checked first. Each 1024-byte block is then announced with its length,
 * index, CRC-16/Modbus, the file size and a last-block flag, followed by its data in slices of mtu
 * - 8 bytes, and progress is reported once per block.
 */
#include "qzble/install/DialTransferBLEService.hpp"

#include <algorithm>

#include "qzble/install/FileInstallTypes.hpp"
#include "qzble/install/detail/InstallSupport.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/Crc16.hpp"

namespace qzble {

namespace {
constexpr std::int64_t kMaxBlocks = 0x10000;
}  // namespace

DialTransferBLEService::DialTransferBLEService(std::shared_ptr<BLECommandExecutor> executor)
    : executor_(std::move(executor)) {}

void DialTransferBLEService::transfer(const std::string& filePath, std::int64_t mtu,
                                      const OnProgress& onProgress) {
    Bytes file;
    try {
        file = detail::readWholeFile(filePath);
    } catch (const std::exception&) {
        throw FileInstallError::invalidFile();
    }
    if (file.empty()) throw FileInstallError::invalidFile();
    if (mtu < 8 || mtu - 3 > 0xFFFF)
        throw QZBLEError::vendorFailedMessage("dial transfer mtu must lie in 8...65538");
    const auto size = static_cast<std::int64_t>(file.size());
    // Ceiling division: a 2500-byte file gives 3 blocks, of 1024, 1024 and 452 bytes.
    const std::int64_t count = (size + kBlockSize - 1) / kBlockSize;
    if (count > kMaxBlocks) throw QZBLEError::vendorFailedMessage("dial file has more than 65536 blocks");
    const auto piece = static_cast<std::size_t>(mtu - 8);

    for (std::int64_t index = 0; index < count; ++index) {
        const auto begin = index * kBlockSize;
        const ByteView block = ByteView(file).subspan(
            static_cast<std::size_t>(begin), static_cast<std::size_t>(std::min(kBlockSize, size - begin)));
        const bool last = index == count - 1;
        (void)executor_->execute(builder_.sendDialSerial(static_cast<std::int64_t>(block.size()), index,
                                                         crc16Modbus(block), size, last, true));
        // With an mtu of 185 the slice is 177 bytes, so a full block takes six data commands: five
        // of 177 bytes and one of 139.
        for (std::size_t offset = 0; offset < block.size(); offset += piece) {
            (void)executor_->execute(builder_.sendDialData(
                block.subspan(offset, std::min(piece, block.size() - offset)), index, mtu));
        }
        // Runs only after every command of the block has returned; an executor error leaves the
        // loop before this point.
        if (onProgress) onProgress(index, count, last);
    }
}

}  // namespace qzble
