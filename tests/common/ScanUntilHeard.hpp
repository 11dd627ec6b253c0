#pragma once

#include "qzble/link/QZBLETransport.hpp"
#include "qzble/model/QZScanOptions.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble::testing {

/// Scans until the peripheral `identifier` is heard, so that the transport knows it (others may
/// be on the air too), then stops the scan and drains it.
inline void scanUntilHeard(QZBLETransport& transport, const UUID& identifier) {
    QZScanOptions scanOptions;
    scanOptions.timeout = std::nullopt;
    scanOptions.allowDuplicates = true;
    auto stream = transport.scan(scanOptions);
    while (auto found = stream.next())
        if (found->id == identifier) break;
    transport.stopScan();
    while (stream.next()) {
    }
}

}  // namespace qzble::testing
