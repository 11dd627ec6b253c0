#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Builds a byte buffer from big-endian fields. The append calls return the writer so that a
/// frame can be written as one chained expression.
class ByteWriter {
  public:
    ByteWriter() = default;
    explicit ByteWriter(Bytes initial) : bytes_(std::move(initial)) {}

    ByteWriter& appendU8(std::uint8_t value);
    ByteWriter& appendU16(std::uint16_t value);
    ByteWriter& appendU32(std::uint32_t value);
    ByteWriter& appendU64(std::uint64_t value);
    ByteWriter& appendBytes(ByteView bytes);
    /// The text's UTF-8 bytes as they are, without a length or terminator.
    ByteWriter& appendUtf8(std::string_view text);

    [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
    [[nodiscard]] const Bytes& bytes() const& noexcept { return bytes_; }
    /// Moves the buffer out; the writer is empty afterwards.
    [[nodiscard]] Bytes take() noexcept;

  private:
    Bytes bytes_;
};

}  // namespace qzble
