// rozizade3: one include for the whole library.
#pragma once

#include "orvcu_common.hpp"
#include "orvcu_cudafunctions.hpp"
#include "orvcuarray.hpp"
#include "orvcuarray_dops.hpp"
#include "orvcu_random.hpp"
#include "orvcugeom.hpp"
#include "orvcurarray.hpp"
#include "orvcumath.hpp"
#include "orvcu_comp64.hpp"
#include "orvcu_comp128.hpp"
#include "cuvec2f.hpp"
#include "cuvec3f.hpp"
#include "cuvec4f.hpp"
