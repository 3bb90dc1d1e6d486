# How a target is built for the configured rozizade3 backend.
#
# rozizade3_use_backend(<target> <sources>...)
#   cpu:  the .cu sources are compiled as C++17 by the host compiler.
#   cuda: the sources are compiled by nvcc with separable compilation and device linking, so
#         kernels may call device functions of the library.

function(rozizade3_use_backend target)
  set(cu_sources "")
  foreach(s IN LISTS ARGN)
    if(s MATCHES "\\.cu$")
      list(APPEND cu_sources "${s}")
    endif()
  endforeach()
  if(ROZIZADE3_BACKEND STREQUAL "cpu")
    if(cu_sources)
      set_source_files_properties(${cu_sources} TARGET_DIRECTORY ${target}
                                  PROPERTIES LANGUAGE CXX)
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
