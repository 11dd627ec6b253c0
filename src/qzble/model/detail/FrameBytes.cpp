/*
 * Decodes a frame's tail strictly as UTF-8 and gives an empty string when decoding fails.
 */
#include "qzble/model/detail/FrameBytes.hpp"

#include "qzble/support/Unicode.hpp"

namespace qzble::detail {

std::string utf8TailOrEmpty(ByteView frame, std::size_t from) {
    return decodeUtf8Strict(tailFrom(frame, from)).value_or(std::string{});
}

}  // namespace qzble::detail
