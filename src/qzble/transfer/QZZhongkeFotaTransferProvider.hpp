#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/link/QZZhongkeFotaChannel.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

/// Not comparable: the channel is an interface.
struct QZZhongkeFotaTransferRequest {
    QZBLESessionID sessionID;
    std::string path;
    std::int64_t totalBytes = 0;
    /// The device's secondary GATT channel, through which the provider writes.
    std::shared_ptr<QZZhongkeFotaChannel> channel;
};

/// Host-supplied Zhongke firmware-update engine; its values are complete progress records.
/// Ending the returned stream from the consumer side is the only signal to stop.
class QZZhongkeFotaTransferProvider {
  public:
    virtual ~QZZhongkeFotaTransferProvider() = default;
    virtual async::AsyncThrowingStream<QZTransferProgress> startFota(
        const QZZhongkeFotaTransferRequest& request) = 0;
};

}  // namespace qzble
