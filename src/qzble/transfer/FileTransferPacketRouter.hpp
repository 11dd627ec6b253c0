#pragma once

#include "qzble/async/AsyncStream.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Reads the frames a file-transfer service receives. Block packets have no receiver yet (the
/// block protocol is not built), so frames are read and let go, never kept; reading ends with
/// the stream.
class FileTransferPacketRouter {
  public:
    explicit FileTransferPacketRouter(async::AsyncStream<Bytes> rawStream);
};

}  // namespace qzble
