#include "qzble/transfer/SicheWfServiceFileProvider.hpp"

#include <limits>

namespace qzble {

std::int64_t SicheWfServiceFileProgress::percent() const noexcept {
    if (total < 1 || current <= 0) return 0;
    if (current >= total) return 100;
    // 0 < current < total: exact unless current * 100 would leave the 64-bit range, where a
    // truncated long double quotient is close enough.
    if (current <= std::numeric_limits<std::int64_t>::max() / 100) return current * 100 / total;
    const auto whole = static_cast<std::int64_t>(static_cast<long double>(current) * 100.0L /
                                                 static_cast<long double>(total));
    return whole > 99 ? 99 : whole;
}

}  // namespace qzble
