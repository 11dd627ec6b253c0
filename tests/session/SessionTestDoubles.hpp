#pragma once

#include <memory>

#include "qzble/model/QZBLEError.hpp"
#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble::test {

/// An adapter that only names its route; any transfer through it fails at once.
class KindOnlyAdapter : public TransferAdapter {
  public:
    explicit KindOnlyAdapter(QZTransferAdapterKind kind) : kind_(kind) {}
    QZTransferAdapterKind kind() const override { return kind_; }
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest&) override {
        auto [stream, feed] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        feed.finishThrowing(QZBLEError::unsupported());
        return std::move(stream);
    }

  private:
    QZTransferAdapterKind kind_;
};

inline std::shared_ptr<TransferAdapter> adapterOf(QZTransferAdapterKind kind) {
    return std::make_shared<KindOnlyAdapter>(kind);
}

}  // namespace qzble::test
