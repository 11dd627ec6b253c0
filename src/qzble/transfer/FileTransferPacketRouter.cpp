#include "qzble/transfer/FileTransferPacketRouter.hpp"

#include "qzble/async/Task.hpp"

namespace qzble {

struct FileTransferPacketRouter::Source {
    std::optional<async::Task<void>> task;
};

void FileTransferPacketRouter::Outputs::finish() {
    inbound.finish();
    headerResponses.finish();
    dataResponses.finish();
}

FileTransferPacketRouter::FileTransferPacketRouter(async::AsyncStream<Bytes> rawStream)
    : outputs_(std::make_shared<Outputs>()), source_(std::make_shared<Source>()) {
    std::weak_ptr<Outputs> weak = outputs_;
    source_->task.emplace([weak, stream = std::make_shared<async::AsyncStream<Bytes>>(std::move(rawStream))] {
        while (auto frame = stream->next()) {
            auto outputs = weak.lock();
            if (!outputs) continue;
            if (!frame->empty() && (*frame)[0] == 0xB1) {
                outputs->dataResponses.push(std::move(*frame));
            } else if (!frame->empty() && (*frame)[0] == 0xB0) {
                outputs->headerResponses.push(std::move(*frame));
            } else {
                outputs->inbound.push(std::move(*frame));
            }
        }
        if (auto outputs = weak.lock()) outputs->finish();
    });
}

FileTransferPacketRouter::~FileTransferPacketRouter() {
    if (source_->task) source_->task->cancel();
    outputs_->finish();
}

}  // namespace qzble
