# Project helpers. Includes are written from the repository root ("Platform/Dispatch/Dispatch.h").

# wd_library(<name> SOURCES ... [DEPS ...])
function(wd_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(WD_SHARED_LIBS)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC Threads::Threads ${A_DEPS})
endfunction()

# wd_program(<name> SOURCES ... [DEPS ...])
function(wd_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  _wd_link_consumer(${name} ${A_DEPS})
  target_link_libraries(${name} PRIVATE Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin"
                                           WD_CONSUMER_KIND program)
  # Programs outside Tests/ are made by every build, the optimised one of ./build.sh run too;
  # the docs check takes the programs the docs may name from this list.
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT rel MATCHES "^Tests(/|$)")
    set_property(GLOBAL APPEND PROPERTY WD_SHIPPED_PROGRAMS "${name}")
  endif()
endfunction()

# wd_test(<name> SOURCES ... [DEPS ...] [TIMEOUT <seconds>]) — one GoogleTest binary, each test
# registered with CTest; a test may run 120 s unless TIMEOUT allows more.
function(wd_test name)
  if(NOT WD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  _wd_link_consumer(${name} ${A_DEPS})
  target_link_libraries(${name} PRIVATE GTest::gmock wdtest_main GTest::gtest Threads::Threads)
  target_compile_definitions(${name} PRIVATE WD_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                             WD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${A_TIMEOUT})
endfunction()

# wd_fuzz_target(<name> SOURCES ... [DEPS ...]) — a libFuzzer target in build/fuzz, built only
# with WD_FUZZ (clang); its corpus is replayed by an ordinary test in every build.
function(wd_fuzz_target name)
  if(NOT WD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/fuzz")
endfunction()

# wd_benchmark(<name> SOURCES ... [DEPS ...]) — built only with WD_BENCHMARKS (optimised build).
function(wd_benchmark name)
  if(NOT WD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  _wd_link_consumer(${name} ${A_DEPS})
  target_link_libraries(${name} PRIVATE benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/benchmarks")
endfunction()

# The daemon's libraries in layer order: the base library, the subsystems in their order, the
# program layer (start-up) on top. A library may declare only libraries before it in this list
# (checked at configure time); a new subsystem adds its library at its place here.
set(WD_LAYER_ORDER
    wd_base          # shared by every subsystem, owned by none
    wd_core          # daemon core
    wd_logging       # logging, tracing and metrics
    wd_clientservers # request server, REST server, client assertions, request handlers
    wd_carrier       # carrier bundles and settings
    wd_radio         # radio module, registration, subscriber identity
    wd_data          # packet data connections
    wd_dataplatform  # packet data platform integration
    wd_call          # call control and emergency calling
    wd_sms           # SMS and cell broadcast
    wd_mms           # MMS and the message store
    wd_ims           # IMS registration and IMS calls
    wd_wifi          # Wi-Fi data path and Wi-Fi calling
    wd_entitlements  # carrier entitlements
    wd_relay         # phone-services relay
    wd_daemon        # program layer: start-up of the Wendmire program
    CACHE INTERNAL "")

include("${CMAKE_CURRENT_LIST_DIR}/LayerCheck.cmake")

# Libraries of the daemon (wd_*) register request handlers, events and seam bindings from static
# initialisers, so every object of them must reach a consumer: programs and tests link the
# whole closure of the libraries they name as whole archives, each once, lowest last.
function(_wd_link_consumer name)
  set(others "")
  foreach(d IN LISTS ARGN)
    if(d MATCHES "^wd_")
      set_property(GLOBAL APPEND PROPERTY "WD_CONSUMER_SUBSYSTEMS_${name}" "${d}")
    else()
      list(APPEND others "${d}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY WD_CONSUMERS "${name}")
  if(others)
    target_link_libraries(${name} PRIVATE ${others})
  endif()
endfunction()

# A library's sources may be spread over several folders (Source/, ZIV/Source/Common/, ...), but
# it is one target. Each folder adds its part:
#   wd_subsystem_sources(wd_core SOURCES Foo.cpp Bar.cpp DEPS tessaline wd_base)
# and the root makes the targets once every folder has been read (wd_finalize_subsystems).
# HEADERS names header-only files of the library (the base library's include check reads them).
function(wd_subsystem_sources target)
  cmake_parse_arguments(A "" "" "SOURCES;HEADERS;DEPS" ${ARGN})
  set(abs "")
  foreach(s IN LISTS A_SOURCES A_HEADERS)
    get_filename_component(p "${s}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND abs "${p}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY WD_SUBSYSTEMS "${target}")
  set_property(GLOBAL APPEND PROPERTY "WD_SOURCES_${target}" ${abs})
  set_property(GLOBAL APPEND PROPERTY "WD_DEPS_${target}" ${A_DEPS})
endfunction()

# The folders each daemon library's files come from, one line per library ("wd_x: A/B C/D"), for
# the docs check that keeps ARCHITECTURE.md's library table true.
function(_wd_write_library_folders targets)
  set(lines "")
  set(sorted ${targets})
  list(SORT sorted)
  foreach(t IN LISTS sorted)
    get_property(srcs GLOBAL PROPERTY "WD_SOURCES_${t}")
    set(folders "")
    foreach(s IN LISTS srcs)
      get_filename_component(d "${s}" DIRECTORY)
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${d}")
      if(NOT rel MATCHES "^\\.\\.")
        list(APPEND folders "${rel}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    list(SORT folders)
    list(JOIN folders " " joined)
    string(APPEND lines "${t}: ${joined}\n")
  endforeach()
  file(WRITE "${PROJECT_BINARY_DIR}/wd_library_folders.txt" "${lines}")
  get_property(programs GLOBAL PROPERTY WD_SHIPPED_PROGRAMS)
  list(SORT programs)
  list(JOIN programs "\n" joined)
  file(WRITE "${PROJECT_BINARY_DIR}/wd_programs.txt" "${joined}\n")
endfunction()

function(wd_finalize_subsystems)
  get_property(targets GLOBAL PROPERTY WD_SUBSYSTEMS)
  if(targets)
    list(REMOVE_DUPLICATES targets)
  endif()
  foreach(t IN LISTS targets)
    get_property(deps GLOBAL PROPERTY "WD_DEPS_${t}")
    set(subs "")
    foreach(d IN LISTS deps)
      if(d MATCHES "^wd_" AND NOT d IN_LIST subs)
        list(APPEND subs "${d}")
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY "WD_SUBDEPS_${t}" "${subs}")
  endforeach()
  wd_check_layers("${WD_LAYER_ORDER}" "${targets}")

  foreach(t IN LISTS targets)
    get_property(srcs GLOBAL PROPERTY "WD_SOURCES_${t}")
    get_property(deps GLOBAL PROPERTY "WD_DEPS_${t}")
    # The libraries below come with the consumer's closure (as whole archives), not from here.
    set(platform "")
    foreach(d IN LISTS deps)
      if(NOT d MATCHES "^wd_" AND NOT d IN_LIST platform)
        list(APPEND platform "${d}")
      endif()
    endforeach()
    wd_library(${t} SOURCES ${srcs} DEPS ${platform})
    if(WD_SHARED_LIBS)
      # A shared library names the daemon libraries below it itself; each is loaded once.
      get_property(subs GLOBAL PROPERTY "WD_SUBDEPS_${t}")
      target_link_libraries(${t} PUBLIC ${subs})
    endif()

  endforeach()
  _wd_write_library_folders("${targets}")
  _wd_add_layer_tests("${targets}")

  get_property(consumers GLOBAL PROPERTY WD_CONSUMERS)
  if(consumers)
    list(REMOVE_DUPLICATES consumers)
  endif()
  foreach(c IN LISTS consumers)
    get_property(todo GLOBAL PROPERTY "WD_CONSUMER_SUBSYSTEMS_${c}")
    set(closure "")
    while(todo)
      list(POP_FRONT todo s)
      if(NOT s IN_LIST closure)
        if(NOT TARGET ${s})
          message(FATAL_ERROR "${c} needs library ${s}, which has no sources")
        endif()
        list(APPEND closure "${s}")
        get_property(more GLOBAL PROPERTY "WD_SUBDEPS_${s}")
        list(APPEND todo ${more})
      endif()
    endwhile()
    # Highest layer first, so each archive comes before the ones it needs.
    set(ordered "")
    foreach(l IN LISTS WD_LAYER_ORDER)
      if(l IN_LIST closure)
        list(PREPEND ordered "${l}")
      endif()
    endforeach()
    foreach(s IN LISTS ordered)
      if(WD_SHARED_LIBS)
        target_link_libraries(${c} PRIVATE ${s})
      else()
        target_link_libraries(${c} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${s}>")
      endif()
    endforeach()
  endforeach()
endfunction()
