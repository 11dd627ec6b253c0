// Feeds arbitrary bytes, as one reassembled inbound frame, to the session's own readers of device
// input: the payment transport's control-request check and the two block-request decoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/channels/payment/QZPaymentTransportCoordinator.hpp"
#include "qzble/install/NormalImageTransferAckBus.hpp"
#include "qzble/install/RawDialTransferAckBus.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::Bytes frame(data, data + size);
    auto [requests, feed] = qzble::async::AsyncStream<qzble::QZPayCodeControlRequest>::makeStream();
    qzble::QZPaymentTransportCoordinator payment(nullptr, nullptr, nullptr, nullptr, feed);
    const bool taken = payment.handleInbound(frame);
    // Only a 7-byte frame can be a control request, and a taken one is published.
    if (taken && (size != 7 || payment.pendingTokenCount() != 1)) std::abort();

    const auto raw = qzble::RawDialTransferAckBus::decodeIndex(frame);
    if (raw && (size < 4 || *raw > 0xFFFF)) std::abort();
    const auto image = qzble::NormalImageTransferAckBus::decodeIndex(frame);
    if (image && (size < 4 || *image < 0 || *image > 255255)) std::abort();
    return 0;
}
