# Every kind of caller against an installed package: installs the build tree to a fresh prefix,
# then builds (and, where RUN is true, runs)
#   - examples/ through find_package (a CUDA caller on the cuda backend),
#   - tests/callers/host_only through find_package (plain C++ of the host API, no device link),
#   - the example through pkg-config rozizade3 with the backend's compiler, and the host caller
#     through pkg-config rozizade3-host with the C++ compiler, as the README shows them.
# Called with BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX_COMPILER, BACKEND (cpu or cuda), RUN, and for
# cuda CUDA_COMPILER and CUDA_ARCH (one architecture keeps CI short).
file(REMOVE_RECURSE "${WORK_DIR}")
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message("${out}")
endfunction()
function(run program)
  if(RUN)
    step(${program})
  endif()
endfunction()

set(prefix "${WORK_DIR}/prefix")
step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
# The headers live in their own folder of the prefix, not beside everything else.
foreach(h rozizade3.hpp orvcu_common.hpp cuvec2f.hpp)
  if(NOT EXISTS "${prefix}/include/rozizade3/${h}" OR EXISTS "${prefix}/include/${h}")
    message(FATAL_ERROR "${h} is not installed under include/rozizade3/ alone")
  endif()
endforeach()

set(configure_args -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
                   -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
if(BACKEND STREQUAL "cuda")
  list(APPEND configure_args -DCMAKE_CUDA_COMPILER=${CUDA_COMPILER}
                             -DCMAKE_CUDA_ARCHITECTURES=${CUDA_ARCH})
endif()
set(projects examples tests/callers/host_only)
if(BACKEND STREQUAL "cpu")
  list(APPEND projects tests/callers/cuda_program)
endif()
foreach(project IN LISTS projects)
  string(MAKE_C_IDENTIFIER "${project}" dir)
  step(${CMAKE_COMMAND} -S "${SOURCE_DIR}/${project}" -B "${WORK_DIR}/${dir}" ${configure_args})
  step(${CMAKE_COMMAND} --build "${WORK_DIR}/${dir}")
endforeach()
execute_process(COMMAND "${WORK_DIR}/examples/orbit_example" WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(RUN)
  message("${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the example failed")
  endif()
endif()
run("${WORK_DIR}/tests_callers_host_only/host_caller")
if(BACKEND STREQUAL "cpu")
  run("${WORK_DIR}/tests_callers_cuda_program/sample_program")
  # The installed driver, as a Makefile uses it: rozizade3-cxx app.cu -o app
  step("${prefix}/bin/rozizade3-cxx" -O2 "${SOURCE_DIR}/tests/driver/sample_program.cu"
       -o "${WORK_DIR}/sample_driver")
  run("${WORK_DIR}/sample_driver")
endif()

# Callers without CMake.
find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is needed to check the pkg-config callers")
endif()
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
function(pc_flags module out)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${module} OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know ${module}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
pc_flags(rozizade3 flags)
pc_flags(rozizade3-host host_flags)
if(BACKEND STREQUAL "cuda")
  # nvcc -arch=sm_XX app.cu $(pkg-config --cflags --libs rozizade3)
  step(${CUDA_COMPILER} -arch=sm_${CUDA_ARCH} "${SOURCE_DIR}/examples/orbit_example.cu" ${flags}
       -o "${WORK_DIR}/orbit_pc")
else()
  # c++ -x c++ app.cu -x none $(pkg-config --cflags --libs rozizade3)
  step(${CXX_COMPILER} -x c++ "${SOURCE_DIR}/examples/orbit_example.cu" -x none ${flags}
       -o "${WORK_DIR}/orbit_pc")
endif()
run("${WORK_DIR}/orbit_pc")
# c++ app.cpp $(pkg-config --cflags --libs rozizade3-host)
step(${CXX_COMPILER} "${SOURCE_DIR}/tests/callers/host_only/host_caller.cpp" ${host_flags}
     -o "${WORK_DIR}/host_pc")
run("${WORK_DIR}/host_pc")
message("all callers OK")
