# Every case of a GoogleTest program is a ctest test of its own, found by
# listing the program after each build (under Wine in the Windows trees), so
# that a new case or suite runs without being named anywhere, and a hang
# ends as a failure with the case's name at a limit that fits it:
#
#   plclink_gtests(<target> TIMEOUT <seconds> [PREFIX <name.>] [FILTER <gtest filter>]
#                  [WORKING_DIRECTORY <dir>] [FIXTURES <fixture>...]
#                  [ENVIRONMENT <VAR=value>...] [LABELS <label>...] [RUN_SERIAL])
#
# Called again on the same program, it runs the cases once more another way
# (another PREFIX, FILTER, ENVIRONMENT). In the Windows trees each case needs
# the tree's Wine prefix, the fixture wine, which ctest -R pulls in.
include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/files.cmake)

function(plclink_gtests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RUN_SERIAL" "TIMEOUT;PREFIX;FILTER;WORKING_DIRECTORY" "FIXTURES;ENVIRONMENT;LABELS")
  if(NOT arg_TIMEOUT)
    message(FATAL_ERROR "plclink_gtests(${target}): a TIMEOUT is required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "plclink_gtests(${target}): not understood: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  get_property(calls TARGET ${target} PROPERTY PLCLINK_GTESTS_CALLS)
  math(EXPR calls "0${calls} + 1")
  set_property(TARGET ${target} PROPERTY PLCLINK_GTESTS_CALLS ${calls})

  set(cases plclink_gtests_${target}_${calls})
  set(discovery TEST_LIST ${cases} DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)
  if(arg_PREFIX)
    list(APPEND discovery TEST_PREFIX ${arg_PREFIX})
  endif()
  if(arg_FILTER)
    list(APPEND discovery TEST_FILTER ${arg_FILTER})
  endif()
  if(arg_WORKING_DIRECTORY)
    list(APPEND discovery WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
  if(WIN32)
    # Listed under Wine in the tree's prefix, made at build time for it;
    # Wine's carriage returns are taken off the listing.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
      ${CMAKE_SOURCE_DIR}/scripts/wine-run-gtest.sh ${PLCLINK_WINEPREFIX})
    add_dependencies(${target} wine_prefix_made)
    list(APPEND discovery DISCOVERY_TIMEOUT 120)
    list(APPEND arg_FIXTURES wine)
  endif()
  gtest_discover_tests(${target} ${discovery})

  # The discovery flattens properties that are lists (two fixtures, two
  # variables), so they are set here on the cases it found.
  set(properties "TIMEOUT ${arg_TIMEOUT}")
  foreach(property FIXTURES ENVIRONMENT LABELS)
    if(arg_${property})
      set(name ${property})
      if(property STREQUAL "FIXTURES")
        set(name FIXTURES_REQUIRED)
      endif()
      string(APPEND properties " ${name} [==[${arg_${property}}]==]")
    endif()
  endforeach()
  if(arg_RUN_SERIAL)
    string(APPEND properties " RUN_SERIAL TRUE")
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}[${calls}]_properties.cmake)
  plclink_write_file(${file} "foreach(case IN LISTS ${cases})\n  set_tests_properties(\"\${case}\" PROPERTIES ${properties})\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
