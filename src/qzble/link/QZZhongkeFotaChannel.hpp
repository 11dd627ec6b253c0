#pragma once

#include <functional>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The secondary GATT channel of a connection that the firmware-update code writes its transfer
/// to. Handlers may be called from any thread and must be safe to share between threads.
///
/// Handlers are called on the connection's transport queue and must return promptly. A blocking
/// call of the link made from a handler (this channel's operations, a command's `execute`, a
/// transport connect or disconnect) cannot complete there: it fails at once with
/// `QZBLEError::protocolInvalidMessage`. Hand such work to a task. A handler that throws is
/// logged and ignored. Every blocking operation ends when its calling task is cancelled.
class QZZhongkeFotaChannel {
  public:
    virtual ~QZZhongkeFotaChannel() = default;

    /// Makes the channel ready and enables its notifications; from then on `handler` receives the
    /// bytes of every notification of the channel.
    virtual void enableNotify(std::function<void(const Bytes&)> handler) = 0;
    /// Turns those notifications off.
    virtual void disableNotify() = 0;
    /// Writes one start packet of a firmware transfer.
    virtual void writeStart(const Bytes& data) = 0;
    /// Writes one data packet of a firmware transfer.
    virtual void writeData(const Bytes& data) = 0;
    /// Installs the handler called when the link can take more writes without response; an empty
    /// function removes it.
    virtual void setWriteReadyHandler(std::function<void()> handler) = 0;
};

}  // namespace qzble
