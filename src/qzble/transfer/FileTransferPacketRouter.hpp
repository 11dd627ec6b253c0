#pragma once

#include <memory>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/transfer/detail/FrameMailbox.hpp"

namespace qzble {

/// Splits a file-transfer service's inbound frames by their first byte: data responses (0xB1)
/// and header responses (0xB0), each keeping the newest 32 unread, and everything else for the
/// receive loop. The inbound queue keeps frames only while a receive loop runs, so a service that
/// never receives does not collect the device's traffic.
///
/// A handler on a queue of its own sorts the source from construction until the source ends or
/// the router is destroyed (no thread waits meanwhile); either way the three queues end. Each queue has one
/// reader at a time.
class FileTransferPacketRouter {
  public:
    static constexpr std::size_t kResponseBufferLimit = 32;

    explicit FileTransferPacketRouter(async::AsyncStream<Bytes> rawStream);
    ~FileTransferPacketRouter();
    FileTransferPacketRouter(const FileTransferPacketRouter&) = delete;
    FileTransferPacketRouter& operator=(const FileTransferPacketRouter&) = delete;

    detail::FrameMailbox& inboundPackets() { return outputs_->inbound; }
    detail::FrameMailbox& headerResponses() { return outputs_->headerResponses; }
    detail::FrameMailbox& dataResponses() { return outputs_->dataResponses; }

  private:
    struct Outputs {
        detail::FrameMailbox inbound{std::nullopt, false};
        detail::FrameMailbox headerResponses{kResponseBufferLimit};
        detail::FrameMailbox dataResponses{kResponseBufferLimit};
        void finish();
    };
    struct Source;

    std::shared_ptr<Outputs> outputs_;
    std::shared_ptr<Source> source_;
};

}  // namespace qzble
