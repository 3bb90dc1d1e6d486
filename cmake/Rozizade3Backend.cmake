# How a target is built for the configured rozizade3 backend.
#
# rozizade3_use_backend(<target> [<sources>...] [NO_TRANSLATION])
#   Without sources, the target's own .cu sources.
#   cpu:  the .cu sources are compiled as C++17 by the host compiler, through the compiler
#         driver's translation (rozizade3-cxx --launch): <<< >>> launches, extern __shared__
#         arrays, __CUDA_ARCH__ in device code, <cuda_runtime.h> included first, as nvcc does.
#         NO_TRANSLATION compiles them as plain C++ (sources that use orvcuda::launch only).
#   cuda: the sources are compiled by nvcc with separable compilation and device linking, so
#         kernels may call device functions of the library.

function(rozizade3_use_backend target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_TRANSLATION" "" "")
  set(sources ${arg_UNPARSED_ARGUMENTS})
  if(NOT sources)
    get_target_property(sources ${target} SOURCES)
  endif()
  set(cu_sources "")
  foreach(s IN LISTS sources)
    if(s MATCHES "\\.cu$")
      list(APPEND cu_sources "${s}")
    endif()
  endforeach()
  if(ROZIZADE3_BACKEND STREQUAL "cpu")
    if(cu_sources)
      set_source_files_properties(${cu_sources} TARGET_DIRECTORY ${target}
                                  PROPERTIES LANGUAGE CXX)
      if(NOT arg_NO_TRANSLATION)
        if(NOT ROZIZADE3_DRIVER)
          message(FATAL_ERROR "rozizade3_use_backend(${target}): the compiler driver "
                              "rozizade3-cxx was not found")
        endif()
        get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
        if(NOT launcher MATCHES "rozizade3-cxx")
          set(driver "${ROZIZADE3_DRIVER};--launch")
          if(launcher)
            list(APPEND driver ${launcher})  # a launcher of the caller's (ccache) runs after
          endif()
          set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${driver}")
        endif()
        if(TARGET rozizade3_cxx)
          add_dependencies(${target} rozizade3_cxx)
        endif()
        # A new driver translates differently: the sources it compiled build again.
        set_property(SOURCE ${cu_sources} TARGET_DIRECTORY ${target} APPEND PROPERTY
                     OBJECT_DEPENDS "${ROZIZADE3_DRIVER}")
      endif()
    endif()
  else()
    set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION ON)
  endif()
endfunction()

function(rozizade3_target_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra>)
endfunction()
