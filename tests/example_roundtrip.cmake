# Installs the build tree to a fresh prefix, builds the example project against the installed
# package, runs it. Called by CTest with BUILD_DIR, SOURCE_DIR, WORK_DIR and CXX_COMPILER (a
# caller builds with the compiler the library was built with).
file(REMOVE_RECURSE "${WORK_DIR}")
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message("${out}")
endfunction()
step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
# The headers live in their own folder of the prefix, not beside everything else.
foreach(h rozizade3.hpp orvcu_common.hpp cuvec2f.hpp)
  if(NOT EXISTS "${WORK_DIR}/prefix/include/rozizade3/${h}" OR EXISTS "${WORK_DIR}/prefix/include/${h}")
    message(FATAL_ERROR "${h} is not installed under include/rozizade3/ alone")
  endif()
endforeach()
step(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples" -B "${WORK_DIR}/build"
     -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=Release
     -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
step(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
execute_process(COMMAND "${WORK_DIR}/build/orbit_example" WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example failed")
endif()
# A caller without CMake: the pkg-config file compiles and links the same source.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${WORK_DIR}/prefix/lib/pkgconfig")
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs rozizade3 OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know rozizade3")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  step(${CXX_COMPILER} -x c++ "${SOURCE_DIR}/examples/orbit_example.cu" -x none ${flags}
       -o "${WORK_DIR}/orbit_pc")
  step("${WORK_DIR}/orbit_pc")
endif()
