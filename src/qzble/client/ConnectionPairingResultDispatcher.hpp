#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "qzble/model/QZConnectionPairingResult.hpp"

namespace qzble {

/// Passes the device's answer to the connection request on to the host at most once per device
/// key and answer during one connect attempt, however often the device repeats it or the frame is
/// seen. One dispatcher per attempt, shared by the handshake and the later consumer.
///
/// Any thread may call it. The key is recorded under the lock before the callback runs; the
/// callback runs outside it, so a repeat arriving meanwhile is dropped at once and a different
/// answer may go through concurrently.
class ConnectionPairingResultDispatcher {
  public:
    /// The host's connect-request-result callback; may block; must not throw (a throw is dropped).
    using Callback = std::function<void(const std::string& deviceKey, QZConnectionPairingResult result)>;

    explicit ConnectionPairingResultDispatcher(Callback onConnectRequestResult)
        : onConnectRequestResult_(std::move(onConnectRequestResult)) {}
    ConnectionPairingResultDispatcher(const ConnectionPairingResultDispatcher&) = delete;
    ConnectionPairingResultDispatcher& operator=(const ConnectionPairingResultDispatcher&) = delete;

    /// The key a result is recorded under: the device key, "|", the raw value in decimal.
    static std::string dispatchKey(const std::string& deviceKey, QZConnectionPairingResult result);

    /// True when this call passed the answer on (and waited for the callback); false for a repeat.
    bool dispatch(QZConnectionPairingResult result, const std::string& deviceKey);

  private:
    const Callback onConnectRequestResult_;
    std::mutex mutex_;
    std::set<std::string> dispatchedResults_;
};

}  // namespace qzble
