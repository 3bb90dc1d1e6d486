// The compiler driver's translation of a CUDA source into C++ for the cpu backend.
//
// Only what C++ cannot spell is rewritten: the launch syntax k<<<grid, block[, shared[,
// stream]]>>>(args) and extern __shared__ arrays. Device-only function bodies (__global__, and
// __device__ without __host__) get __CUDA_ARCH__ defined, as nvcc's device pass gives them.
// Comments, string and character literals and raw strings are never touched, and every line
// keeps its number, so diagnostics, debuggers and sanitizers point at the user's source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvcuda {
namespace driver {

struct include_directive {
    std::string name;  // as written between the quotes or the angle brackets
    bool angled;
    int line;
};

struct translation {
    std::string text;                 // the translated source; empty when there are errors
    std::vector<std::string> errors;  // "file:line: error: ..." for what cannot be translated
    std::vector<include_directive> includes;
    bool changed = false;  // anything was rewritten
};

// file_name is what the messages call the source.
translation translate(std::string_view source, const std::string& file_name);

// Whether a source may hold anything translate() rewrites (a cheap test before reading a file
// through the translation).
bool may_need_translation(std::string_view source);

}  // namespace driver
}  // namespace orvcuda
