#include "qzble/transfer/QZNordicDFUTransferAdapter.hpp"

#include "qzble/transfer/detail/UnbuiltTransfer.hpp"

namespace qzble {

async::AsyncThrowingStream<QZTransferProgress> QZNordicDFUTransferAdapter::transfer(const TransferRequest&) {
    return detail::unbuiltTransfer();
}

}  // namespace qzble
