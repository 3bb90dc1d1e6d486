// Holds the shared constants only.
#include <orvcu_common.hpp>
