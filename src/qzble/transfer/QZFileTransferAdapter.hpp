#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

class FileTransferService;
class FileTransferConcurrencyGate;

/// The route over the file-transfer block protocol: takes a fresh service from its factory for
/// every transfer, announces the file's type, name and description, and turns the service's
/// send events into progress. With a gate, sends of all adapters sharing it run one at a time,
/// and a cancelled transfer's send has fully stopped before the next one gets the gate.
class QZFileTransferAdapter final : public TransferAdapter {
  public:
    /// May block and throw; called once per transfer from the transfer's task.
    using ServiceFactory = std::function<std::shared_ptr<FileTransferService>()>;

    /// `fileTypeOverride`: the header's type byte for every transfer, when given.
    QZFileTransferAdapter(QZTransferAdapterKind kind, ServiceFactory serviceFactory,
                          std::optional<std::uint8_t> fileTypeOverride, std::int64_t blockSize,
                          std::int64_t mtu,
                          std::shared_ptr<FileTransferConcurrencyGate> concurrencyGate = nullptr)
        : kind_(kind),
          serviceFactory_(std::move(serviceFactory)),
          fileTypeOverride_(fileTypeOverride),
          blockSize_(blockSize),
          mtu_(mtu),
          concurrencyGate_(std::move(concurrencyGate)) {}

    QZTransferAdapterKind kind() const override { return kind_; }
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override;

    const ServiceFactory& serviceFactory() const { return serviceFactory_; }
    std::optional<std::uint8_t> fileTypeOverride() const { return fileTypeOverride_; }
    std::int64_t blockSize() const { return blockSize_; }
    std::int64_t mtu() const { return mtu_; }
    const std::shared_ptr<FileTransferConcurrencyGate>& concurrencyGate() const { return concurrencyGate_; }

    /// The header description used when a request names none.
    static std::string_view defaultDescription(QZTransferKind kind);
    /// The progress fraction of acknowledged blocks as bytes: rounded half away from zero,
    /// limited to 0...total.
    static std::int64_t sentBytes(double fraction, std::int64_t totalBytes);

  private:
    QZTransferAdapterKind kind_;
    ServiceFactory serviceFactory_;
    std::optional<std::uint8_t> fileTypeOverride_;
    std::int64_t blockSize_;
    std::int64_t mtu_;
    std::shared_ptr<FileTransferConcurrencyGate> concurrencyGate_;
};

}  // namespace qzble
