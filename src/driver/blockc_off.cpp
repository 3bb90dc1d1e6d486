// The block compiler where libclang was not found: every kernel runs on fibers.
#include "blockc.hpp"

namespace orvcuda {
namespace driver {

bool block_compiler_built() { return false; }

region_pass compile_regions(const std::string&, const std::vector<std::string>&,
                            const std::vector<std::string>&) {
    return {};
}

}  // namespace driver
}  // namespace orvcuda
