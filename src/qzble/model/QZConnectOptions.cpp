/*
 * Clamps reconnect-policy inputs: (true, -5, NaN) becomes enabled, 0 attempts and a 0.0 s delay.
 */
#include "qzble/model/QZConnectOptions.hpp"

#include <cmath>

namespace qzble {

QZReconnectPolicy::QZReconnectPolicy(bool isEnabled, std::int64_t maxAttempts, double delay)
    : isEnabled(isEnabled),
      maxAttempts(maxAttempts < 0 ? 0 : maxAttempts),
      delay(std::isnan(delay) || delay < 0.0 ? 0.0 : delay) {}

}  // namespace qzble
