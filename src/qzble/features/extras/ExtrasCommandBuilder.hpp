#pragma once

namespace qzble {

/// Builder of the extra device commands; stateless. Its commands come with the extras service.
struct ExtrasCommandBuilder {};

}  // namespace qzble
