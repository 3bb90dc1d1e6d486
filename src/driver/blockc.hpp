// The block compiler: kernels whose barriers stand in block-uniform control flow, compiled into
// region loops beside the kernel (see docs/blocks.md). Built only where libclang is found.
#pragma once

#include <string>
#include <vector>

namespace orvcuda {
namespace driver {

struct region_pass {
    std::string text;  // the source with block functions added; empty when nothing changed
    std::vector<std::string> remarks;  // "file:line: remark: kernel 'k' ..." for each kernel
};

// Whether this driver was built with the block compiler.
bool block_compiler_built();

// `file`: a translated source on disk; `args`: what the parser needs of the compile (-D, -U,
// -I..., -include, -std); `library_dirs`: the library's include folders, whose device
// functions are known not to wait.
region_pass compile_regions(const std::string& file, const std::vector<std::string>& args,
                            const std::vector<std::string>& library_dirs);

}  // namespace driver
}  // namespace orvcuda
