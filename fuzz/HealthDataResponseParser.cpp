// Feeds arbitrary bytes to the legacy health parser as one reassembled inbound frame, in a zone
// with daylight saving time and at a pinned "now"; a frame the session's filter would turn away
// must give no event.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/services/health/HealthDataResponseParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qzble::HealthDataResponseParser parser(
        qzble::BLEFrameParser{}, qzble::Calendar(*qzble::TimeZone::named("America/New_York")),
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'781'524'800)); });
    const qzble::ByteView frame(data, size);
    const auto events = parser.parse(frame);
    // One frame carries one record, which yields at most three events.
    if (events.size() > 3) std::abort();
    if (size < 5 && !events.empty()) std::abort();
    // The session hands the parser only what `mayDecode` lets through: nothing else may decode.
    if (!events.empty() && !qzble::HealthDataResponseParser::mayDecode(qzble::Bytes(data, data + size)))
        std::abort();
    for (const auto& event : events) {
        if (event.is<qzble::HealthDataEvent::AllDataComplete>() ||
            event.is<qzble::HealthDataEvent::SleepDataComplete>())
            std::abort();
    }
    return 0;
}
