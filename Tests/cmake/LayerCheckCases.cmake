cmake_minimum_required(VERSION 3.25)
# Runs LayerCheckFixture.cmake once per case and checks its outcome and message.
set(cases
    "downward|0|layers ok"
    "upward|1|b declares c, which is not below it"
    "cycle|1|declared dependencies form a cycle: a -> c -> b -> a"
    "self|1|b declares b, which is not below it"
    "unordered|1|d is not in the layer order"
    "missing|1|c declares z, which has no sources")
set(failed 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 expect_fail)
  list(GET parts 2 text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DWD_SOURCE_DIR=${WD_SOURCE_DIR} -DCASE=${name}
                          -P "${CMAKE_CURRENT_LIST_DIR}/LayerCheckFixture.cmake"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  string(REGEX REPLACE "[ \t\r\n]+" " " all "${all}")
  if(expect_fail AND rc EQUAL 0)
    message(SEND_ERROR "${name}: passed, should fail")
    set(failed 1)
  elseif(NOT expect_fail AND NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: failed, should pass: ${all}")
    set(failed 1)
  endif()
  string(FIND "${all}" "${text}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${name}: no \"${text}\" in: ${all}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "layer check cases failed")
endif()
