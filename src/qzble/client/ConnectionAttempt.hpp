#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "qzble/link/TransportConnectionOperation.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

/// One admitted connect attempt. Attempts are the same when their `id` is, which is also the id
/// of `transportOperation`.
struct ConnectionAttempt {
    UUID id;
    QZBLESessionID sessionID;
    std::uint64_t generation = 0;
    std::shared_ptr<TransportConnectionOperation> transportOperation;

    friend bool operator==(const ConnectionAttempt& lhs, const ConnectionAttempt& rhs) {
        return lhs.id == rhs.id;
    }
};

}  // namespace qzble

template <>
struct std::hash<qzble::ConnectionAttempt> {
    std::size_t operator()(const qzble::ConnectionAttempt& attempt) const noexcept {
        return std::hash<qzble::UUID>{}(attempt.id);
    }
};
