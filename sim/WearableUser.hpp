#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/VirtualWearable.hpp"

namespace qzble::sim {

/// The user-data side of a virtual wearable: it holds the two settings checksums a watch keeps
/// (over the user's profile and over the account's user ID), asks the phone to compare them the
/// way a watch does after connecting, and records the phone's sync-end answers. An answer that
/// reports a difference carries the phone's checksum, which the watch then keeps, as it keeps
/// the settings the phone sent with it. Safe to use from any thread.
class WearableUser : public std::enable_shared_from_this<WearableUser> {
  public:
    /// One sync-end answer: which checksum (0 user, 1 device), whether the phone found it equal
    /// (1), different (0) or reports it by hand (2), and the phone's checksum.
    struct ChecksumAnswer {
        std::uint8_t kind = 0;
        std::uint8_t result = 0;
        std::uint16_t crc = 0;
        friend bool operator==(const ChecksumAnswer&, const ChecksumAnswer&) = default;
    };

    /// Installs the answer watch on `wearable`; it holds the user side weakly.
    static std::shared_ptr<WearableUser> install(const std::shared_ptr<VirtualWearable>& wearable,
                                                 std::uint16_t userCRC, std::uint16_t deviceCRC);

    /// Sends the settings-checksum request with the checksums the watch holds now.
    void askForSettingsChecksum();
    /// EA 00 07 00 02 01 user-crc device-crc.
    static Bytes settingsChecksumRequest(std::uint16_t userCRC, std::uint16_t deviceCRC);

    std::uint16_t userCRC() const;
    std::uint16_t deviceCRC() const;
    std::vector<ChecksumAnswer> answers() const;

  private:
    struct Token {};

  public:
    WearableUser(Token, std::weak_ptr<VirtualWearable> wearable, std::uint16_t userCRC,
                 std::uint16_t deviceCRC);

  private:
    void record(const BLEFrame& frame);

    const std::weak_ptr<VirtualWearable> wearable_;
    mutable std::mutex mutex_;
    std::uint16_t userCRC_;
    std::uint16_t deviceCRC_;
    std::vector<ChecksumAnswer> answers_;
};

}  // namespace qzble::sim
