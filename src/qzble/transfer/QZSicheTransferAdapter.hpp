#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

class SicheWatchfaceTransferProvider;
class SicheDFUTransferProvider;

/// The SiChe route: watch faces, music, apps and pictures through the host's watch-face provider,
/// firmware through its DFU provider, everything else through the generic (block-protocol)
/// adapter, whose stream is handed back unchanged. Immutable; one task per provider transfer,
/// cancelled when the returned stream ends. Transfers are not serialised.
class QZSicheTransferAdapter final : public TransferAdapter {
  public:
    /// Asked once per watch-face transfer, from the transfer's task.
    using HighSpeedModeProvider = std::function<bool()>;

    QZSicheTransferAdapter(std::shared_ptr<TransferAdapter> genericFileTransfer,
                           std::shared_ptr<SicheWatchfaceTransferProvider> watchfaceProvider,
                           std::shared_ptr<SicheDFUTransferProvider> dfuProvider,
                           std::optional<std::string> deviceIdentifier,
                           HighSpeedModeProvider highSpeedModeProvider)
        : genericFileTransfer_(std::move(genericFileTransfer)),
          watchfaceProvider_(std::move(watchfaceProvider)),
          dfuProvider_(std::move(dfuProvider)),
          deviceIdentifier_(std::move(deviceIdentifier)),
          highSpeedModeProvider_(std::move(highSpeedModeProvider)) {}

    /// A fixed answer; exactly `bool`, so that a lambda never converts to it.
    template <std::same_as<bool> Bool>
    QZSicheTransferAdapter(std::shared_ptr<TransferAdapter> genericFileTransfer,
                           std::shared_ptr<SicheWatchfaceTransferProvider> watchfaceProvider,
                           std::shared_ptr<SicheDFUTransferProvider> dfuProvider,
                           std::optional<std::string> deviceIdentifier, Bool highSpeedMode)
        : QZSicheTransferAdapter(std::move(genericFileTransfer), std::move(watchfaceProvider),
                                 std::move(dfuProvider), std::move(deviceIdentifier),
                                 [highSpeedMode] { return highSpeedMode; }) {}

    QZTransferAdapterKind kind() const override { return QZTransferAdapterKind::siche; }
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override;

    const std::shared_ptr<TransferAdapter>& genericFileTransfer() const { return genericFileTransfer_; }
    const std::shared_ptr<SicheWatchfaceTransferProvider>& watchfaceProvider() const {
        return watchfaceProvider_;
    }
    const std::shared_ptr<SicheDFUTransferProvider>& dfuProvider() const { return dfuProvider_; }
    const std::optional<std::string>& deviceIdentifier() const { return deviceIdentifier_; }
    const HighSpeedModeProvider& highSpeedModeProvider() const { return highSpeedModeProvider_; }

  private:
    async::AsyncThrowingStream<QZTransferProgress> watchface(const TransferRequest& request,
                                                             std::int64_t fileType, bool withByteAlign) const;
    async::AsyncThrowingStream<QZTransferProgress> dfu(const TransferRequest& request) const;

    std::shared_ptr<TransferAdapter> genericFileTransfer_;
    std::shared_ptr<SicheWatchfaceTransferProvider> watchfaceProvider_;
    std::shared_ptr<SicheDFUTransferProvider> dfuProvider_;
    std::optional<std::string> deviceIdentifier_;
    HighSpeedModeProvider highSpeedModeProvider_;
};

}  // namespace qzble
