#pragma once

#include <exception>
#include <string>

namespace qzble {

/// The readable text of an error: its `what()`, or "unknown error" for a non-standard one and for
/// no error at all.
[[nodiscard]] std::string describeError(const std::exception_ptr& error);

}  // namespace qzble
