#include "qzble/transfer/QZSicheTransferAdapter.hpp"

#include "qzble/transfer/detail/UnbuiltTransfer.hpp"

namespace qzble {

async::AsyncThrowingStream<QZTransferProgress> QZSicheTransferAdapter::transfer(const TransferRequest&) {
    return detail::unbuiltTransfer();
}

}  // namespace qzble
