#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/model/detail/DetachedError.hpp"
#include "qzble/transfer/TransferRequest.hpp"

namespace qzble::detail {

inline QZTransferProgress requestProgress(const TransferRequest& request, QZTransferState state,
                                          std::int64_t sentBytes) {
    return QZTransferProgress{request.taskID, request.sessionID, request.kind,       request.adapter,
                              state,          sentBytes,         request.totalBytes, std::nullopt};
}

/// `total` × `percent` / 100 rounded up, limited to `total`; both are first raised to 0 and the
/// percentage limited to 100. Split so that large totals do not overflow.
inline std::int64_t bytesForPercent(std::int64_t total, std::int64_t percent) {
    const std::int64_t t = total < 0 ? 0 : total;
    const std::int64_t p = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    const std::int64_t sent = (t / 100) * p + ((t % 100) * p + 99) / 100;
    return sent > t ? t : sent;
}

/// Forwards a firmware provider's percentages as byte progress. Success is a normal end whose last
/// raw percentage is 100 or more; any other normal end fails with `endedEarly`. The provider's
/// own error (cancellation included) ends the stream unchanged.
template <class ProviderStream>
void forwardPercentages(ProviderStream input, const TransferRequest& request,
                        const async::AsyncThrowingStream<QZTransferProgress>::Continuation& out,
                        const std::string& endedEarly) {
    try {
        std::optional<std::int64_t> lastPercent;
        while (auto value = input.next()) {
            out.yield(requestProgress(request, QZTransferState::transferring,
                                      bytesForPercent(request.totalBytes, value->percent)));
            lastPercent = value->percent;
        }
        if (lastPercent && *lastPercent >= 100) {
            auto done = requestProgress(request, QZTransferState::completed, request.totalBytes);
            out.yield(std::move(done));
            out.finish();
        } else {
            out.finishThrowing(QZBLEError::transferFailed(endedEarly));
        }
    } catch (...) {
        // A copy of its own: the provider's error object stays with the provider's side.
        out.finish(detachedCurrentError());
    }
}

}  // namespace qzble::detail
