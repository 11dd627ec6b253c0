#include "qzble/transfer/QZFileTransferAdapter.hpp"

#include "qzble/transfer/detail/UnbuiltTransfer.hpp"

namespace qzble {

async::AsyncThrowingStream<QZTransferProgress> QZFileTransferAdapter::transfer(const TransferRequest&) {
    return detail::unbuiltTransfer();
}

}  // namespace qzble
