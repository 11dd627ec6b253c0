#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Reassembles the small files the device pushes (0xA0 header, 0xA1 block packets) and says what
/// to answer (0xB0 / 0xB1). A pure state machine: no I/O, no clock, no locking; its owner feeds it
/// one frame at a time, writes the acknowledgements and delivers the completed file.
///
/// Names and descriptions are strict UTF-8 device text: they are carried, never used as paths.
/// A file in progress waits for its next packet as long as its owner keeps it.
class QZFileTransInboundAssembler {
  public:
    /// The largest file a header may announce.
    static constexpr std::int64_t kMaximumFileLength = 0x100000;

    struct Transfer {
        std::uint8_t type = 0;
        std::string name;
        std::string description;
        std::int64_t fileLength = 0;
        std::uint16_t fileCRC = 0;
        Bytes fileBytes;
        Bytes blockBytes;
        std::int64_t blockLength = 0;
        std::uint16_t blockCRC = 0;
        std::int64_t nextBlock = 0;
        std::int64_t nextPacket = 0;
        friend bool operator==(const Transfer&, const Transfer&) = default;
    };

    struct File {
        std::uint8_t type = 0;
        std::string name;
        std::string description;
        Bytes payload;
        friend bool operator==(const File&, const File&) = default;
    };

    struct Event {
        /// To be written to the device.
        std::optional<Bytes> acknowledgement;
        /// A completed file whose checksum matched.
        std::optional<File> file;
        friend bool operator==(const Event&, const Event&) = default;
    };

    /// One frame beginning with 0xA0 or 0xA1; any other frame changes nothing and answers nothing.
    Event handle(ByteView frame);
    Event handleHeader(ByteView frame);
    Event handleBlock(ByteView frame);

    /// A new transfer from header metadata; nothing when the metadata is invalid.
    static std::optional<Transfer> parseMetadata(ByteView metadata);
    /// B1, block high byte, block low byte, status.
    static Bytes makeBlockAcknowledgement(std::uint16_t block, std::uint8_t status);

    /// Drops the file in progress.
    void reset() { transfer_.reset(); }
    const std::optional<Transfer>& transfer() const { return transfer_; }
    bool isReceiving() const { return transfer_.has_value(); }

  private:
    std::optional<Transfer> transfer_;
};

}  // namespace qzble
