# Files that tests run beside, made so that they are never stale.

# Writes a file at configure time, only when its text changed: a rewrite of
# the same text would move its time and relink what depends on it (or empty
# it for a moment under a test that is reading it).
function(plclink_write_file path text)
  string(SHA256 id "${path}")
  set(draft ${CMAKE_BINARY_DIR}/CMakeFiles/plclink_write_file/${id})
  file(WRITE ${draft} "${text}")
  configure_file(${draft} ${path} COPYONLY)
endfunction()

# The name of a target's file, known at configure time (a custom command's
# OUTPUT cannot ask the target): its name, prefix and suffix as set by now.
function(plclink_target_file_name target result)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(kind EXECUTABLE)
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(kind SHARED_LIBRARY)
  else()
    message(FATAL_ERROR "plclink_copy_beside: ${target} is a ${type}, neither a program nor a DLL")
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(prefix STREQUAL "prefix-NOTFOUND")
    set(prefix "${CMAKE_${kind}_PREFIX}")
  endif()
  get_target_property(suffix ${target} SUFFIX)
  if(suffix STREQUAL "suffix-NOTFOUND")
    set(suffix "${CMAKE_${kind}_SUFFIX}")
  endif()
  if("${prefix}${name}${suffix}" MATCHES "\\$<")
    message(FATAL_ERROR "plclink_copy_beside: the file name of ${target} is a generator expression; give it AS")
  endif()
  set(${result} "${prefix}${name}${suffix}" PARENT_SCOPE)
endfunction()

# Copies built files into a folder beside a test, each by a dependency on it,
# so that whatever is rebuilt is copied again (a copy made as a step after
# another target's link keeps the old bytes when only the copied file
# changed):
#
#   plclink_copy_beside(<name> <dir> <item> [AS <file name>] ...)
#
# An item is a target (its file is copied; one defined later needs AS) or an
# absolute path. <name> is a target,
# built by ALL, that makes the copies: add_dependencies(<test program> <name>)
# where a program is run beside them. <name> is also a test that compares
# every copy with its original, the setup of the fixture <name>: tests that
# list it in FIXTURES_REQUIRED fail early, saying which copy is stale.
function(plclink_copy_beside name dir)
  set(items ${ARGN})
  list(LENGTH items count)
  if(count EQUAL 0)
    message(FATAL_ERROR "plclink_copy_beside(${name}): nothing to copy")
  endif()
  set(copies "")
  set(pairs "")
  set(i 0)
  while(i LESS count)
    list(GET items ${i} item)
    math(EXPR i "${i} + 1")
    set(as "")
    if(i LESS count)
      list(GET items ${i} word)
      if(word STREQUAL "AS")
        math(EXPR i "${i} + 1")
        if(NOT i LESS count)
          message(FATAL_ERROR "plclink_copy_beside(${name}): AS without a file name")
        endif()
        list(GET items ${i} as)
        math(EXPR i "${i} + 1")
      endif()
    endif()
    if(IS_ABSOLUTE ${item})
      set(source ${item})
      if(NOT as)
        get_filename_component(as ${item} NAME)
      endif()
    else()
      # A target, which may be defined further on if it is given AS.
      set(source $<TARGET_FILE:${item}>)
      if(NOT as)
        if(NOT TARGET ${item})
          message(FATAL_ERROR "plclink_copy_beside(${name}): no target ${item} yet; give its file name with AS")
        endif()
        plclink_target_file_name(${item} as)
      endif()
    endif()
    set(copy ${dir}/${as})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      DEPENDS ${item}
      COMMENT "Copying ${item} beside the tests in ${dir}")
    list(APPEND copies ${copy})
    list(APPEND pairs ${source} ${copy})
  endwhile()
  add_custom_target(${name} ALL DEPENDS ${copies})
  string(REPLACE ";" "|" pairs "${pairs}")
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} "-DPAIRS=${pairs}" -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/copies_current.cmake)
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 30)
endfunction()
