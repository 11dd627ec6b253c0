#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Which text of a received file a selector compares.
enum class QZFileTransRouteSelectorField : std::uint8_t { name, description };

std::string_view toString(QZFileTransRouteSelectorField field);
/// Exactly "name" or "description"; nothing for any other text.
std::optional<QZFileTransRouteSelectorField> QZFileTransRouteSelectorFieldFromString(std::string_view text);

/// One condition of a route: the file's field equals `exactValue` (case-sensitive, untrimmed).
struct QZFileTransRouteSelector {
    QZFileTransRouteSelectorField field = QZFileTransRouteSelectorField::name;
    std::string exactValue;

    QZFileTransRouteSelector() = default;
    QZFileTransRouteSelector(QZFileTransRouteSelectorField field, std::string exactValue)
        : field(field), exactValue(std::move(exactValue)) {}

    friend bool operator==(const QZFileTransRouteSelector&, const QZFileTransRouteSelector&) = default;
    friend auto operator<=>(const QZFileTransRouteSelector&, const QZFileTransRouteSelector&) = default;
};

/// Which files from the device a host handler wants: every selector (`requiresAllSelectors`) or
/// at least one of them must hold.
struct QZFileTransRoute {
    std::string id;
    std::set<QZFileTransRouteSelector> selectors;
    bool requiresAllSelectors = true;

    QZFileTransRoute() = default;
    QZFileTransRoute(std::string id, std::set<QZFileTransRouteSelector> selectors, bool requiresAllSelectors)
        : id(std::move(id)), selectors(std::move(selectors)), requiresAllSelectors(requiresAllSelectors) {}

    friend bool operator==(const QZFileTransRoute&, const QZFileTransRoute&) = default;
};

/// A file the device pushed, as its route's handler receives it. Name and description are the
/// device's text (valid UTF-8), never a path.
struct QZReceivedFile {
    std::uint8_t type = 0;
    std::string name;
    std::string description;
    Bytes payload;
    /// Hand it to `QZPayCodeControlService::respondToFileWrite` before the handler returns.
    std::string deliveryToken;
    friend bool operator==(const QZReceivedFile&, const QZReceivedFile&) = default;
};

}  // namespace qzble
