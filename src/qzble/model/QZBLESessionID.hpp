/*
 * Wraps a session's text as a distinct type. Equality and the std::hash specialization both use
 * only that text, so IDs equal as strings are equal keys in hashed containers. A
 * default-constructed ID holds the empty string.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace qzble {

/// Identifies one device session by its text, compared exactly (case-sensitive).
class QZBLESessionID {
  public:
    QZBLESessionID() = default;
    explicit QZBLESessionID(std::string rawValue) : rawValue_(std::move(rawValue)) {}

    const std::string& rawValue() const noexcept { return rawValue_; }
    const std::string& description() const noexcept { return rawValue_; }

    friend bool operator==(const QZBLESessionID&, const QZBLESessionID&) = default;

  private:
    std::string rawValue_;
};

}  // namespace qzble

template <>
struct std::hash<qzble::QZBLESessionID> {
    std::size_t operator()(const qzble::QZBLESessionID& id) const noexcept {
        return std::hash<std::string>{}(id.rawValue());
    }
};
