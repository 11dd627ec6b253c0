#include "qzble/install/QZRawDialTransferAdapter.hpp"

#include "qzble/transfer/detail/UnbuiltTransfer.hpp"

namespace qzble {

async::AsyncThrowingStream<QZTransferProgress> QZRawDialTransferAdapter::transfer(const TransferRequest&) {
    return detail::unbuiltTransfer();
}

}  // namespace qzble
