#pragma once

namespace qzble {

/// The host's firmware-update SDK. Sessions carry it unchanged to their firmware-update service;
/// its operations come with that service.
class QZOTASDK {
  public:
    virtual ~QZOTASDK() = default;
};

}  // namespace qzble
