#pragma once

#include <cstdint>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The host's driver of the file-trans data channel. Each call blocks until the link operation
/// has finished and throws when it fails.
class FileTransChannelHandler {
  public:
    virtual ~FileTransChannelHandler() = default;

    virtual void enable() = 0;
    virtual void disable() = 0;
    /// `splitNumber` is passed through from the caller unchanged.
    virtual void write(const Bytes& data, std::int64_t splitNumber) = 0;
};

}  // namespace qzble
