# Compiles one source and checks what the compiler says: every pattern of EXPECT (separated by
# '|') appears in its output, COUNT lines (when given) match COUNT_PATTERN, and the compile
# fails when MUST_FAIL is set and succeeds otherwise. Called with COMPILER, FLAGS (separated by
# '|'), SOURCE, EXPECT, MUST_FAIL, COUNT, COUNT_PATTERN.
string(REPLACE "|" ";" flags "${FLAGS}")
execute_process(COMMAND ${COMPILER} ${flags} ${SOURCE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(MUST_FAIL AND rc EQUAL 0)
  message(FATAL_ERROR "compiled, but must not:\n${all}")
elseif(NOT MUST_FAIL AND NOT rc EQUAL 0)
  message(FATAL_ERROR "did not compile (${rc}):\n${all}")
endif()
if(NOT "${EXPECT}" STREQUAL "")
  string(REPLACE "|" ";" patterns "${EXPECT}")
  foreach(p IN LISTS patterns)
    if(NOT all MATCHES "${p}")
      message(FATAL_ERROR "the compiler did not say \"${p}\":\n${all}")
    endif()
  endforeach()
endif()
if(NOT "${COUNT}" STREQUAL "")
  string(REGEX MATCHALL "${COUNT_PATTERN}" hits "${all}")
  list(LENGTH hits n)
  if(NOT n EQUAL COUNT)
    message(FATAL_ERROR "${n} lines say \"${COUNT_PATTERN}\", not ${COUNT}:\n${all}")
  endif()
endif()
message("compile check OK")
