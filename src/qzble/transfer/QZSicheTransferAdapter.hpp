#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

class QZFileTransferAdapter;
class SicheWatchfaceTransferProvider;
class SicheDFUTransferProvider;

/// The SiChe route: generic files over the block protocol, watch faces and firmware through the
/// host's providers. Its transfers are not built yet: each one fails with
/// `QZBLEError::unsupported`.
class QZSicheTransferAdapter final : public TransferAdapter {
  public:
    using HighSpeedModeProvider = std::function<bool()>;

    QZSicheTransferAdapter(std::shared_ptr<QZFileTransferAdapter> genericFileTransfer,
                           std::shared_ptr<SicheWatchfaceTransferProvider> watchfaceProvider,
                           std::shared_ptr<SicheDFUTransferProvider> dfuProvider,
                           std::string deviceIdentifier, HighSpeedModeProvider highSpeedModeProvider)
        : genericFileTransfer_(std::move(genericFileTransfer)),
          watchfaceProvider_(std::move(watchfaceProvider)),
          dfuProvider_(std::move(dfuProvider)),
          deviceIdentifier_(std::move(deviceIdentifier)),
          highSpeedModeProvider_(std::move(highSpeedModeProvider)) {}

    QZTransferAdapterKind kind() const override { return QZTransferAdapterKind::siche; }
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override;

    const std::shared_ptr<QZFileTransferAdapter>& genericFileTransfer() const { return genericFileTransfer_; }
    const std::shared_ptr<SicheWatchfaceTransferProvider>& watchfaceProvider() const {
        return watchfaceProvider_;
    }
    const std::shared_ptr<SicheDFUTransferProvider>& dfuProvider() const { return dfuProvider_; }
    const std::string& deviceIdentifier() const { return deviceIdentifier_; }
    const HighSpeedModeProvider& highSpeedModeProvider() const { return highSpeedModeProvider_; }

  private:
    std::shared_ptr<QZFileTransferAdapter> genericFileTransfer_;
    std::shared_ptr<SicheWatchfaceTransferProvider> watchfaceProvider_;
    std::shared_ptr<SicheDFUTransferProvider> dfuProvider_;
    std::string deviceIdentifier_;
    HighSpeedModeProvider highSpeedModeProvider_;
};

}  // namespace qzble
