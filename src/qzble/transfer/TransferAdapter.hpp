#pragma once

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

struct TransferRequest;

/// One transfer route. `kind` is read once per adapter; `transfer` reports progress and ends
/// after one terminal value or with an error.
class TransferAdapter {
  public:
    virtual ~TransferAdapter() = default;
    virtual QZTransferAdapterKind kind() const = 0;
    virtual async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) = 0;
};

}  // namespace qzble
