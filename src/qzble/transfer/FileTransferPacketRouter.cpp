#include "qzble/transfer/FileTransferPacketRouter.hpp"

#include <memory>

#include "qzble/async/Task.hpp"

namespace qzble {

FileTransferPacketRouter::FileTransferPacketRouter(async::AsyncStream<Bytes> rawStream) {
    auto stream = std::make_shared<async::AsyncStream<Bytes>>(std::move(rawStream));
    async::Task<void>([stream] {
        try {
            while (stream->next()) {
            }
        } catch (...) {
        }
    });
}

}  // namespace qzble
