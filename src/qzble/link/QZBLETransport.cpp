/*
 * Compiles the device stream template once, matching the header's extern declaration.
 */
#include "qzble/link/QZBLETransport.hpp"

namespace qzble {

template class async::AsyncStream<QZBLEDevice>;

}  // namespace qzble
