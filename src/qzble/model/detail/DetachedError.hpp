#pragma once

#include <exception>

namespace qzble {

/// The error being handled, copied into an exception object of its own, for handing to a reader
/// on another thread. The one caught is released by this thread when its handler ends; shared as
/// it is, that last release races (through the runtime's own reference count, which a thread
/// sanitizer cannot see) with the reader's use. Knows the library's errors, the file system's,
/// cancellation and a plain `std::runtime_error`; any other type, derived ones included, is
/// passed on as it is rather than sliced. Call only inside a `catch` block.
[[nodiscard]] std::exception_ptr detachedCurrentError();

}  // namespace qzble
