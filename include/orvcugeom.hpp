// Geometry module: carries the shared constants only.
#pragma once

#include "orvcu_common.hpp"
