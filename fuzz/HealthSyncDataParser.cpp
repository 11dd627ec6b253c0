// Feeds arbitrary bytes to the typed health-record parser as one reassembled inbound frame, under
// each sleep-day rule, with an ordinary clock and one at the edge of what an instant can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/services/health/HealthSyncDataParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qzble::QZHealthSleepProtocol;
    static const qzble::Calendar calendar(*qzble::TimeZone::named("America/New_York"));
    static const qzble::HealthSyncDataParser parsers[] = {
        qzble::HealthSyncDataParser(calendar, QZHealthSleepProtocol::unknown,
                                    [] { return std::int64_t{1'781'526'896}; }),
        qzble::HealthSyncDataParser(calendar, QZHealthSleepProtocol::middayCutoff,
                                    [] { return std::int64_t{1} << 62; }),
        qzble::HealthSyncDataParser(calendar, QZHealthSleepProtocol::allDay,
                                    [] { return -(std::int64_t{1} << 62); }),
    };
    const qzble::ByteView frame(data, size);
    for (const auto& parser : parsers) {
        const auto records = parser.parse(frame);
        if (records.size() > 4) std::abort();
        if ((size < 5 || data[0] != 0xAB) && !records.empty()) std::abort();
    }
    return 0;
}
