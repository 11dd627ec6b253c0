#pragma once

#include <map>
#include <memory>
#include <vector>

#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

class TransferAdapter;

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

    const Configuration& configuration() const { return configuration_; }
    /// The adapter registered for `kind`, if any.
    std::shared_ptr<TransferAdapter> adapter(QZTransferAdapterKind kind) const;
    std::size_t adapterCount() const { return adapters_.size(); }

  private:
    std::map<QZTransferAdapterKind, std::shared_ptr<TransferAdapter>> adapters_;
    Configuration configuration_;
};

}  // namespace qzble
