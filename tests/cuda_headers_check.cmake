# Checks the cpu backend's CUDA header set with the compiler the build uses:
#   MODE=resolve  every header of ours compiles as C++ in one source, each toolkit guard macro is
#                 defined after it, and no included file comes from a toolkit directory;
#   MODE=c        the headers meant for C compile as C11 and give CUDA's sizes;
#   MODE=refuse   every refused header fails with its own line naming it.
# Inputs: CXX, SOURCE_DIR, WORK_DIR, MODE, EXTRA_FLAGS (a ;-list, e.g. an unlimited error count).
set(dir "${SOURCE_DIR}/include/orvcu_cpu/cuda")
file(GLOB_RECURSE all RELATIVE "${dir}" "${dir}/*")
set(ours "")
set(refused "")
foreach(rel IN LISTS all)
  file(STRINGS "${dir}/${rel}" first LIMIT_COUNT 1)
  if(first MATCHES "rozizade3 cpu backend: <")
    list(APPEND refused "${rel}")
  else()
    list(APPEND ours "${rel}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}")
set(flags -fsyntax-only -DORVCU_BACKEND_CPU=1 "-I${SOURCE_DIR}/include" "-I${dir}" ${EXTRA_FLAGS})

if(MODE STREQUAL "resolve")
  set(src "")
  foreach(rel IN LISTS ours)
    string(APPEND src "#include <${rel}>\n")
  endforeach()
  foreach(guard __CUDA_RUNTIME_H__ __CUDA_RUNTIME_API_H__ __DRIVER_TYPES_H__ __VECTOR_TYPES_H__
                __VECTOR_FUNCTIONS_H__ __HOST_DEFINES_H__ __DEVICE_TYPES_H__
                __DEVICE_FUNCTIONS_H__ __DEVICE_LAUNCH_PARAMETERS_H__ __MATH_FUNCTIONS_H__
                __DEVICE_ATOMIC_FUNCTIONS_H__ __CUDA_DEVICE_RUNTIME_API_H__
                __CUDA_PROFILER_API_H__ __MATH_CONSTANTS_H__ __CUDA_FP16_H__ __CUDA_BF16_H__
                CU_COMPLEX_H_ __cuda_cuda_h__ __SM_20_ATOMIC_FUNCTIONS_H__
                __SM_32_ATOMIC_FUNCTIONS_H__ __SM_35_ATOMIC_FUNCTIONS_H__
                __SM_60_ATOMIC_FUNCTIONS_H__ __SM_20_INTRINSICS_H__ __SM_30_INTRINSICS_H__
                __SM_32_INTRINSICS_H__ __SM_35_INTRINSICS_H__ __SM_61_INTRINSICS_H__
                __align__ __grid_constant__)
    string(APPEND src "#ifndef ${guard}\n#error \"${guard} is not defined\"\n#endif\n")
  endforeach()
  foreach(nvcc_only __CUDACC__ __NVCC__ __CUDACC_RTC__ __CUDA_ARCH__)
    string(APPEND src "#ifdef ${nvcc_only}\n#error \"${nvcc_only} is defined\"\n#endif\n")
  endforeach()
  file(WRITE "${WORK_DIR}/all_headers.cpp" "${src}")
  execute_process(COMMAND "${CXX}" -std=c++17 -H ${flags} "${WORK_DIR}/all_headers.cpp"
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "our headers do not compile together:\n${err}")
  endif()
  string(REGEX MATCHALL "[^\n]*(/usr/local/include/|/cuda[-0-9.]*/include/)[^\n]*" strays "${err}")
  if(strays)
    string(REPLACE ";" "\n" strays "${strays}")
    message(FATAL_ERROR "toolkit headers were included:\n${strays}")
  endif()
  # The platform header alone gives the vector types with their make_* functions, as the
  # toolkit's <cuda_runtime.h> does under the cuda backend.
  file(WRITE "${WORK_DIR}/platform_only.cpp"
       "#include <orvcu_platform.hpp>\nfloat4 f(__grid_constant__ const int2 v) { return make_float4(v.x, v.y, 0, 0); }\nstruct __align__(16) aligned { char c; };\nstatic_assert(alignof(aligned) == 16, \"__align__\");\n")
  execute_process(COMMAND "${CXX}" -std=c++17 ${flags} "${WORK_DIR}/platform_only.cpp"
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the platform header alone lacks the vector types' functions:\n${err}")
  endif()
  list(LENGTH ours n)
  message(STATUS "${n} headers, all ours")

elseif(MODE STREQUAL "c")
  file(WRITE "${WORK_DIR}/c_headers.c" [=[
#include <vector_types.h>
#include <vector_functions.h>
#include <device_types.h>
#include <host_defines.h>
#include <math_constants.h>
#include <cuComplex.h>
#include <cuda_stdint.h>
#include <builtin_types.h>
#include <cuda_profiler_api.h>
#include <cuda_runtime_api.h>
_Static_assert(sizeof(dim3) == 12 && _Alignof(float4) == 16, "dim3, float4");
_Static_assert(sizeof(double4_32a) == 32 && _Alignof(double4_32a) == 32, "double4_32a");
_Static_assert(_Alignof(long2) == 2 * sizeof(long) && _Alignof(char3) == 1, "long2, char3");
__host__ __device__ static inline float sum4(float4 v) { return v.x + v.y + v.z + v.w; }
int use(void) {
    const cuFloatComplex z = cuCaddf(make_cuFloatComplex(1.0f, 2.0f), make_cuComplex(3.0f, 4.0f));
    const uint32_t n = (uint32_t)sum4(make_float4(z.x, z.y, CUDART_ONE_F, 0.0f));
    if (cudaProfilerStart() != cudaSuccess || cudaProfilerStop() != cudaSuccess) return -1;
    return (int)n + (int)cudaRoundZero + (CUDART_PI > 3.0);
}
]=])
  execute_process(COMMAND "${CXX}" -x c -std=c11 -Wall -Wextra -Werror -pedantic ${flags}
                          "${WORK_DIR}/c_headers.c"
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the C headers do not compile as C11:\n${err}")
  endif()
  message(STATUS "C headers OK")

elseif(MODE STREQUAL "refuse")
  set(src "")
  foreach(rel IN LISTS refused)
    string(APPEND src "#include <${rel}>\n")
  endforeach()
  file(WRITE "${WORK_DIR}/refused_headers.cpp" "${src}")
  execute_process(COMMAND "${CXX}" -std=c++17 -E ${flags} "${WORK_DIR}/refused_headers.cpp"
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(rc EQUAL 0)
    message(FATAL_ERROR "refused headers compiled")
  endif()
  set(missing "")
  foreach(rel IN LISTS refused)
    # The line must come from that file and name that header.
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" re "${rel}")
    if(NOT err MATCHES "/${re}:1:[0-9]+: error: [^\n]*rozizade3 cpu backend: <${re}> \\(")
      list(APPEND missing "${rel}")
    endif()
  endforeach()
  if(missing)
    string(REPLACE ";" "\n" missing "${missing}")
    message(FATAL_ERROR "no refusal line for:\n${missing}\ncompiler said:\n${err}")
  endif()
  list(LENGTH refused n)
  message(STATUS "${n} headers refused, each with its line")
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
