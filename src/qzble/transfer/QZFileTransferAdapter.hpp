/*
 * Declares an adapter that stores a service factory, an optional file-type override, a block size,
 * an MTU and a shared concurrency gate, and returns each of them unchanged through its accessors.
 * The transfer kind is not fixed: it is whatever the caller passes in.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

class FileTransferService;
class FileTransferConcurrencyGate;

/// The built-in route over the file-transfer block protocol. Its transfers are not built yet:
/// each one fails with `QZBLEError::unsupported`.
class QZFileTransferAdapter final : public TransferAdapter {
  public:
    using ServiceFactory = std::function<std::shared_ptr<FileTransferService>()>;

    // Every argument is stored as given. Block size and MTU get no range check here, and the
    // factory is not called.
    QZFileTransferAdapter(QZTransferAdapterKind kind, ServiceFactory serviceFactory,
                          std::optional<std::uint8_t> fileTypeOverride, std::int64_t blockSize,
                          std::int64_t mtu, std::shared_ptr<FileTransferConcurrencyGate> concurrencyGate)
        : kind_(kind),
          serviceFactory_(std::move(serviceFactory)),
          fileTypeOverride_(fileTypeOverride),
          blockSize_(blockSize),
          mtu_(mtu),
          concurrencyGate_(std::move(concurrencyGate)) {}

    // Because the kind comes from the constructor, two instances can report the same kind.
    // `SessionDependencies::validate()` refuses such a pair.
    QZTransferAdapterKind kind() const override { return kind_; }
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override;

    const ServiceFactory& serviceFactory() const { return serviceFactory_; }
    std::optional<std::uint8_t> fileTypeOverride() const { return fileTypeOverride_; }
    std::int64_t blockSize() const { return blockSize_; }
    std::int64_t mtu() const { return mtu_; }
    // The gate is held by shared pointer, so several adapters can be built around one gate
    // instance.
    const std::shared_ptr<FileTransferConcurrencyGate>& concurrencyGate() const { return concurrencyGate_; }

  private:
    QZTransferAdapterKind kind_;
    ServiceFactory serviceFactory_;
    std::optional<std::uint8_t> fileTypeOverride_;
    std::int64_t blockSize_;
    std::int64_t mtu_;
    std::shared_ptr<FileTransferConcurrencyGate> concurrencyGate_;
};

}  // namespace qzble
