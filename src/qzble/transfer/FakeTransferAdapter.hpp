#pragma once

#include <cstdint>
#include <vector>

#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

/// A scripted route: reports each byte count as transferring, then completes. Stands in for a
/// real route in hosts' tests and demos.
class FakeTransferAdapter final : public TransferAdapter {
  public:
    FakeTransferAdapter(QZTransferAdapterKind kind, std::vector<std::int64_t> emittedBytes)
        : kind_(kind), emittedBytes_(std::move(emittedBytes)) {}

    QZTransferAdapterKind kind() const override { return kind_; }
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override;

  private:
    QZTransferAdapterKind kind_;
    std::vector<std::int64_t> emittedBytes_;
};

}  // namespace qzble
