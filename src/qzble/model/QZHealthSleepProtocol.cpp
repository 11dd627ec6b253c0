/*
 * Maps the sleep-day rule enumeration to the names "unknown", "middayCutoff" and "allDay" and
 * back. Parsing compares the text exactly against each name in turn, so "allday" or an empty text
 * gives no value rather than unknown.
 */
#include "qzble/model/QZHealthSleepProtocol.hpp"

namespace qzble {

std::string_view toString(QZHealthSleepProtocol value) {
    switch (value) {
        case QZHealthSleepProtocol::unknown:
            return "unknown";
        case QZHealthSleepProtocol::middayCutoff:
            return "middayCutoff";
        case QZHealthSleepProtocol::allDay:
            return "allDay";
    }
    return "unknown";
}

std::optional<QZHealthSleepProtocol> QZHealthSleepProtocolFromString(std::string_view text) {
    for (auto value : {QZHealthSleepProtocol::unknown, QZHealthSleepProtocol::middayCutoff,
                       QZHealthSleepProtocol::allDay}) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

}  // namespace qzble
