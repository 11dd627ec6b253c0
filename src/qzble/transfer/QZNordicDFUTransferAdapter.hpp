#pragma once

#include <memory>

#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

class NordicDFUTransferProvider;

/// The Nordic firmware-update route over the host's provider. Its transfers are not built yet:
/// each one fails with `QZBLEError::unsupported`.
class QZNordicDFUTransferAdapter final : public TransferAdapter {
  public:
    explicit QZNordicDFUTransferAdapter(std::shared_ptr<NordicDFUTransferProvider> provider)
        : provider_(std::move(provider)) {}

    QZTransferAdapterKind kind() const override { return QZTransferAdapterKind::nordic; }
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override;
    const std::shared_ptr<NordicDFUTransferProvider>& provider() const { return provider_; }

  private:
    std::shared_ptr<NordicDFUTransferProvider> provider_;
};

}  // namespace qzble
