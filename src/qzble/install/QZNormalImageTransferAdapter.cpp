#include "qzble/install/QZNormalImageTransferAdapter.hpp"

#include "qzble/transfer/detail/UnbuiltTransfer.hpp"

namespace qzble {

async::AsyncThrowingStream<QZTransferProgress> QZNormalImageTransferAdapter::transfer(
    const TransferRequest&) {
    return detail::unbuiltTransfer();
}

}  // namespace qzble
