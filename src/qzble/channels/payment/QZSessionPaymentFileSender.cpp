#include "qzble/channels/payment/QZSessionPaymentFileSender.hpp"

#include <system_error>
#include <utility>

#include "qzble/model/QZBLEError.hpp"

namespace qzble {

void QZSessionPaymentFileSender::attach(std::shared_ptr<TransferEngine> transferEngine) {
    std::lock_guard guard(lock_);
    transferEngine_ = std::move(transferEngine);
}

std::shared_ptr<TransferEngine> QZSessionPaymentFileSender::transferEngine() const {
    std::lock_guard guard(lock_);
    return transferEngine_;
}

void QZSessionPaymentFileSender::send(const QZFileTransSendRequest&, const QZBLESessionID&) {
    if (!transferEngine()) throw QZBLEError::vendorFailedMessage("payment file transport unavailable");
    throw QZBLEError::unsupported();
}

void QZSessionPaymentFileSender::removeTemporaryFile(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace qzble
