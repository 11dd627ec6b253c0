#pragma once

#include <map>
#include <memory>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

class TransferAdapter;
struct TransferRequest;

/// A session's table of transfer routes, one adapter per kind, with its two feature switches.
/// Immutable after construction; any thread may read it.
class TransferEngine {
  public:
    struct Configuration {
        bool transferEnabled = true;
        bool otaEnabled = true;
        static Configuration enabled() { return {true, true}; }
        static Configuration disabled() { return {false, false}; }
        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    /// Throws `QZBLEError::vendorFailedMessage("duplicate transfer adapter kind: <kind>")` at the
    /// first adapter whose kind is already taken; an empty list never fails.
    TransferEngine(std::vector<std::shared_ptr<TransferAdapter>> adapters, Configuration configuration);

    /// Runs the request through the adapter of its kind. The stream (unbounded) never fails at
    /// once: a refused request ends it with `unsupported` (switched off) or "transfer adapter
    /// unavailable: <kind>"; otherwise it yields queued and preparing, then the adapter's progress
    /// as transferring, and ends after exactly one terminal value (or, for an adapter error, that
    /// value and then the error). Dropping the stream cancels the transfer.
    async::AsyncThrowingStream<QZTransferProgress> start(const TransferRequest& request) const;

    const Configuration& configuration() const { return configuration_; }
    /// The adapter registered for `kind`, if any.
    std::shared_ptr<TransferAdapter> adapter(QZTransferAdapterKind kind) const;
    std::size_t adapterCount() const { return adapters_.size(); }

  private:
    std::map<QZTransferAdapterKind, std::shared_ptr<TransferAdapter>> adapters_;
    Configuration configuration_;
};

}  // namespace qzble
