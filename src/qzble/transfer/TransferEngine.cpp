#include "qzble/transfer/TransferEngine.hpp"

#include <string>
#include <utility>

#include "qzble/model/QZBLEError.hpp"
#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

TransferEngine::TransferEngine(std::vector<std::shared_ptr<TransferAdapter>> adapters,
                               Configuration configuration)
    : configuration_(configuration) {
    for (auto& adapter : adapters) {
        if (!adapter) continue;
        const QZTransferAdapterKind kind = adapter->kind();
        if (!adapters_.emplace(kind, std::move(adapter)).second) {
            throw QZBLEError::vendorFailedMessage("duplicate transfer adapter kind: " +
                                                  std::string(toString(kind)));
        }
    }
}

std::shared_ptr<TransferAdapter> TransferEngine::adapter(QZTransferAdapterKind kind) const {
    auto it = adapters_.find(kind);
    return it == adapters_.end() ? nullptr : it->second;
}

}  // namespace qzble
