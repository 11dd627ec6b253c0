/*
 * Deduplicates pairing answers by a string key per device and result. The key is recorded under
 * the lock, and the host callback then runs outside it once per new key.
 */
#include "qzble/client/ConnectionPairingResultDispatcher.hpp"

namespace qzble {

std::string ConnectionPairingResultDispatcher::dispatchKey(const std::string& deviceKey,
                                                           QZConnectionPairingResult result) {
    // Example: device key "dev" with raw value 3 gives "dev|3".
    return deviceKey + "|" + std::to_string(rawValue(result));
}

bool ConnectionPairingResultDispatcher::dispatch(QZConnectionPairingResult result,
                                                 const std::string& deviceKey) {
    {
        std::lock_guard lock(mutex_);
        // The key stays recorded even if the callback later throws, so a repeat of that answer is
        // still refused.
        if (!dispatchedResults_.insert(dispatchKey(deviceKey, result)).second) return false;
    }
    if (onConnectRequestResult_) {
        try {
            onConnectRequestResult_(deviceKey, result);
        } catch (...) {
            // Host code: a throw must not reach the connect's handshake or the frame consumer.
        }
    }
    return true;
}

}  // namespace qzble
