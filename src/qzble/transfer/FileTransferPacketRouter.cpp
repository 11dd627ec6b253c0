/*
 * Sorts the raw stream from the moment the router is built. The handler holds the output queues
 * weakly, so frames that arrive after the router is gone are dropped. The source's end and the
 * router's destruction both finish all three queues, so readers that are waiting see the end.
 */
#include "qzble/transfer/FileTransferPacketRouter.hpp"

namespace qzble {

struct FileTransferPacketRouter::Source {
    async::StreamSubscription subscription;
};

void FileTransferPacketRouter::Outputs::finish() {
    inbound.finish();
    headerResponses.finish();
    dataResponses.finish();
}

FileTransferPacketRouter::FileTransferPacketRouter(async::AsyncStream<Bytes> rawStream)
    : outputs_(std::make_shared<Outputs>()), source_(std::make_shared<Source>()) {
    std::weak_ptr<Outputs> weak = outputs_;
    source_->subscription = rawStream.consume(
        "qzble.filetransfer",
        [weak](Bytes&& frame) {
            auto outputs = weak.lock();
            if (!outputs) return;
            // An empty frame goes to the inbound queue.
            if (!frame.empty() && frame[0] == 0xB1) {
                outputs->dataResponses.push(std::move(frame));
            } else if (!frame.empty() && frame[0] == 0xB0) {
                outputs->headerResponses.push(std::move(frame));
            } else {
                outputs->inbound.push(std::move(frame));
            }
        },
        [weak](std::exception_ptr) {
            if (auto outputs = weak.lock()) outputs->finish();
        });
}

FileTransferPacketRouter::~FileTransferPacketRouter() {
    // The subscription is cancelled before the queues end, so no frame is pushed after they
    // finish.
    source_->subscription.cancel();
    outputs_->finish();
}

}  // namespace qzble
