/*
 * Compiles the byte stream template once, matching the header's extern declaration.
 */
#include "qzble/link/QZBLETransportSession.hpp"

namespace qzble {

template class async::AsyncStream<Bytes>;

}  // namespace qzble
