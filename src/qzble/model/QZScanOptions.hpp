#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qzble/model/QZBLEDevice.hpp"

namespace qzble {

/// Which advertisements a scan keeps and how long it runs. A default-constructed value is the
/// default options (`defaultOptions()`).
struct QZScanOptions {
    /// Seconds; absent means no time-out.
    std::optional<double> timeout = 10.0;
    bool allowDuplicates = false;
    /// Name fragments, matched without regard to letter case.
    std::vector<std::string> nameFilters;
    /// MAC endings.
    std::vector<std::string> macSuffixFilters;
    /// One exact MAC.
    std::optional<std::string> mac;

    /// 10 s, no duplicates, no filters.
    static QZScanOptions defaultOptions() { return QZScanOptions{}; }

    /// The whole filter: the name part on the device's name, then the MAC part on its MAC. A device
    /// with a blank name never passes.
    bool accepts(const QZBLEDevice& device) const;
    /// The name part: a non-blank name containing one of the non-blank filters (trimmed), or any
    /// non-blank name when there are no filters.
    bool acceptsDeviceName(std::string_view name) const;
    /// The MAC part: equal to the `mac` option when set, and ending with one of the suffix filters
    /// when there are any; compared in normalised form.
    bool acceptsDeviceMac(const std::optional<std::string>& mac) const;

    /// Trims the text (absent when nothing is left), then drops every white space, colon and hyphen
    /// and upper-cases the rest; the result may be empty.
    static std::optional<std::string> normalizedMac(const std::optional<std::string>& text);

    friend bool operator==(const QZScanOptions&, const QZScanOptions&) = default;
};

/// A device to search for by MAC and connect.
struct QZDeviceScanTarget {
    std::string mac;
    std::optional<std::string> name;

    friend bool operator==(const QZDeviceScanTarget&, const QZDeviceScanTarget&) = default;
};

}  // namespace qzble
