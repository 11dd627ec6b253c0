#pragma once

#include <memory>

#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

class NordicDFUTransferProvider;

/// The Nordic firmware-update route: checks that the package is a regular file, then reports the
/// host provider's percentages as bytes. One task per transfer; ending the returned stream cancels
/// it, which ends the provider's stream (its signal to stop). Transfers are not serialised.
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
