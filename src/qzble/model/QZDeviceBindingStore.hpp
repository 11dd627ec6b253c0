#pragma once

#include <string>

namespace qzble {

/// The host's store of bound devices. The library only ever removes entries from it.
class QZDeviceBindingStore {
  public:
    virtual ~QZDeviceBindingStore() = default;

    /// Forgets the device with this MAC. Blocks until done; must not throw.
    virtual void removeDeviceInfo(const std::string& mac) = 0;
};

}  // namespace qzble
