#pragma once

// The payment side of a virtual wearable: it pushes small files to the phone (0xA0 header, 0xA1
// block packets, reacting to the phone's 0xB0/0xB1 answers as a watch does), sends pay-code
// control requests and records the phone's replies, and receives the files the phone sends it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qzble/support/Bytes.hpp"

namespace qzble::sim {

class VirtualWearable;

/// The device's payment frames, as a watch builds them. Checksums are CRC-16/MODBUS; a given
/// checksum replaces the computed one (to build broken frames).
struct PaymentFrames {
    /// Type, name, description, the payload's length and checksum.
    static Bytes metadata(std::uint8_t type, const std::string& name, const std::string& description,
                          ByteView payload, std::optional<std::uint16_t> fileCRC = std::nullopt);
    /// A0, four unexamined bytes, the metadata's length and checksum, the metadata.
    static Bytes header(ByteView metadata, std::optional<std::uint16_t> metadataCRC = std::nullopt);
    /// The packets of one block: packet 0 carries the block's length, checksum and the first
    /// `firstChunk` bytes, every later packet up to `laterChunk` bytes.
    static std::vector<Bytes> blockPackets(std::uint16_t block, ByteView bytes, std::size_t firstChunk,
                                           std::size_t laterChunk,
                                           std::optional<std::uint16_t> blockCRC = std::nullopt);
    /// EA 00 04 00 23 OP 00.
    static Bytes controlRequest(std::uint8_t operation);
};

/// A payment file the phone sent to the wearable.
struct WearablePaymentFile {
    std::uint8_t type = 0;
    std::string name;
    std::string description;
    Bytes payload;
    friend bool operator==(const WearablePaymentFile&, const WearablePaymentFile&) = default;
};

/// Safe to use from any thread. Its reactions run where the wearable's responders run.
///
/// It shares the block protocol's flag bytes with `WearableFileTransfer` and takes only its own
/// exchanges: the phone's answers while a push of its own is in flight and no later file to the
/// phone has started, and the files the phone sends with CRC-16/MODBUS (what fails that check goes
/// on to the block-protocol player). So the two share a wearable, unless the block-protocol player
/// also checks the phone's files with CRC-16/MODBUS: then the second install throws, as neither
/// could tell such a file apart.
class WearablePayment : public std::enable_shared_from_this<WearablePayment> {
  public:
    struct PushOptions {
        std::size_t blockSize = 64;
        std::size_t firstChunk = 31;
        std::size_t laterChunk = 35;
        /// Blocks (by number) whose first sending carries a wrong checksum.
        std::vector<std::uint16_t> corruptOnce;
    };

    /// Installs the payment side on `wearable` (an item claim); it holds the wearable weakly.
    /// Throws std::logic_error when a block-protocol player checking with CRC-16/MODBUS is there.
    static std::shared_ptr<WearablePayment> install(const std::shared_ptr<VirtualWearable>& wearable);

    /// Starts pushing a file: sends the header and goes on block by block as the phone answers.
    void pushFile(std::uint8_t type, const std::string& name, const std::string& description, Bytes payload,
                  PushOptions options);
    void pushFile(std::uint8_t type, const std::string& name, const std::string& description, Bytes payload) {
        pushFile(type, name, description, std::move(payload), PushOptions{});
    }
    /// True once the phone answered the pushed file with B1 FF FF 03.
    bool pushCompleted() const;
    /// Sends one pay-code control request (operation 0x01, 0x02 or 0x04).
    void sendControlRequest(std::uint8_t operation);

    /// Every 0xB0/0xB1 answer of the phone, in order, its pushes' and others'.
    std::vector<Bytes> acknowledgements() const;
    /// Every EA .. 23 reply of the phone, in order.
    std::vector<Bytes> controlReplies() const;
    /// Files the phone sent, in order.
    std::vector<WearablePaymentFile> receivedFiles() const;
    /// The answer to the phone's next file headers (0x00 accepts; 0x02 refuses).
    void setHeaderAnswer(std::uint8_t status);

  private:
    struct Token {};

  public:
    WearablePayment(Token, std::weak_ptr<VirtualWearable> wearable);

  private:
    struct Push;
    struct Inbound;

    /// Whether `item` is of its exchanges; if so it handles it.
    bool claim(const Bytes& item);
    bool handleAnswer(const Bytes& item);
    bool handlePhonePacket(const Bytes& item);
    void sendBlock(Push& push, std::size_t index, std::vector<Bytes>& out);
    void notifyAll(const std::vector<Bytes>& packets) const;

    const std::weak_ptr<VirtualWearable> wearable_;
    mutable std::mutex mutex_;
    std::shared_ptr<Push> push_;
    std::shared_ptr<Inbound> inbound_;
    std::vector<Bytes> acknowledgements_;
    std::vector<WearablePaymentFile> receivedFiles_;
    std::uint8_t headerAnswer_ = 0x00;
};

}  // namespace qzble::sim
