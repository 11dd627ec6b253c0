#pragma once

#include "qzble/model/detail/LogLine.hpp"
