#pragma once

#include "common/Eventually.hpp"

namespace qzble::test {

using testing::eventually;

}  // namespace qzble::test
