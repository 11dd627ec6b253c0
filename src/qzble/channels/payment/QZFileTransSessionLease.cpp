#include "qzble/channels/payment/QZFileTransSessionLease.hpp"

#include "qzble/channels/filetrans/FileTransChannelLease.hpp"

namespace qzble {

void QZFileTransSessionLease::close(bool disableTransport) {
    if (!lease_) return;
    try {
        lease_->release(disableTransport);  // the lease runs its release once
    } catch (...) {
        // Closing never fails; the channel keeps its own account of leases.
    }
}

}  // namespace qzble
