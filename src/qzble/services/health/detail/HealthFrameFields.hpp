#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble::detail {

/// Fields of one health frame at absolute offsets, read through ByteReader. A read past the end
/// yields 0 and marks the reader failed: decoders check their minimum length first and then,
/// as a second line of defence, drop the record when `failed()` says a read fell off the frame.
class HealthFrameFields {
  public:
    explicit HealthFrameFields(ByteView frame) noexcept : frame_(frame) {}

    [[nodiscard]] std::size_t size() const noexcept { return frame_.size(); }
    [[nodiscard]] bool failed() const noexcept { return failed_; }
    [[nodiscard]] ByteView frame() const noexcept { return frame_; }

    std::int64_t u8(std::size_t offset) noexcept { return read(offset, 1); }
    std::int64_t be16(std::size_t offset) noexcept { return read(offset, 2); }
    std::int64_t be24(std::size_t offset) noexcept { return read(offset, 3); }
    std::int64_t be32(std::size_t offset) noexcept { return read(offset, 4); }

  private:
    std::int64_t read(std::size_t offset, std::size_t width) noexcept {
        ByteReader reader(frame_);
        std::int64_t value = 0;
        if (!reader.skip(offset)) {
            failed_ = true;
            return 0;
        }
        for (std::size_t i = 0; i < width; ++i) {
            const std::optional<std::uint8_t> byte = reader.readU8();
            if (!byte) {
                failed_ = true;
                return 0;
            }
            value = (value << 8) | *byte;
        }
        return value;
    }

    ByteView frame_;
    bool failed_ = false;
};

}  // namespace qzble::detail
