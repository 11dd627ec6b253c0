#pragma once

namespace qzble {

/// The zip handler sessions give their firmware-update service; stateless. Packing and unpacking
/// come with that service.
struct DefaultZipHandler {};

}  // namespace qzble
