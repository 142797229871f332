# The version resource of every Windows binary the project ships, so that the
# file's properties tell what it is: above all that the tap and the simulator,
# both named X_UTW2.dll, are not the real driver.
#
#   plclink_version_resource(<target> "<what the file is>")
#
# gives the target a resource with the project's version, the description
# (with the architecture appended), its file name, and the copyright and
# licence of LICENSE; and a test that the built file carries them. The same
# file, run as a script, is that test:
#
#   cmake -DWINDRES=... -DBINARY=... -DDESCRIPTION=... -DFILE_NAME=...
#         -DVERSION=... -DCOPYRIGHT=... -P version_resource.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${WINDRES} -i ${BINARY} -O rc OUTPUT_VARIABLE rc RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BINARY}: no version resource can be read (${error})")
  endif()
  # Compared with the spaces after commas left out, as windres spaces them.
  string(REPLACE "." "," numbers "${VERSION}")
  string(REGEX REPLACE ", +" "," rc "${rc}")
  foreach(line
      "FILEVERSION ${numbers},0"
      "PRODUCTVERSION ${numbers},0"
      "VALUE \"FileDescription\",\"${DESCRIPTION}\""
      "VALUE \"FileVersion\",\"${VERSION}\""
      "VALUE \"ProductVersion\",\"${VERSION}\""
      "VALUE \"OriginalFilename\",\"${FILE_NAME}\""
      "VALUE \"LegalCopyright\",\"${COPYRIGHT}\"")
    string(REGEX REPLACE ", +" "," line "${line}")
    string(FIND "${rc}" "${line}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${BINARY}: the version resource lacks ${line}:\n${rc}")
    endif()
  endforeach()
  message(STATUS "${BINARY}: ${DESCRIPTION}, ${VERSION}, ${COPYRIGHT}")
  return()
endif()

set(PLCLINK_COPYRIGHT_HOLDER "the plclink authors")
set(PLCLINK_LEGAL_COPYRIGHT "Copyright (c) 2026 ${PLCLINK_COPYRIGHT_HOLDER}. MIT License.")

function(plclink_version_resource target description)
  if(description MATCHES "[\";\\\\]")
    message(FATAL_ERROR "plclink_version_resource(${target}): no quotes, semicolons or backslashes in the description")
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(vr_filetype VFT_DLL)
    set(vr_file_name ${name}.dll)
  elseif(type STREQUAL "EXECUTABLE")
    set(vr_filetype VFT_APP)
    set(vr_file_name ${name}.exe)
  else()
    message(FATAL_ERROR "plclink_version_resource(${target}): a DLL or an EXE, not a ${type}")
  endif()
  set(vr_description "${description} (${PLCLINK_ARCH})")
  set(vr_internal_name ${target})
  set(rc ${CMAKE_BINARY_DIR}/rc/${target}.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version_resource.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})

  add_test(NAME version_resource_${target}
    COMMAND ${CMAKE_COMMAND} -DWINDRES=${CMAKE_RC_COMPILER} -DBINARY=$<TARGET_FILE:${target}>
            "-DDESCRIPTION=${vr_description}" -DFILE_NAME=${vr_file_name} -DVERSION=${PROJECT_VERSION}
            "-DCOPYRIGHT=${PLCLINK_LEGAL_COPYRIGHT}" -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  set_tests_properties(version_resource_${target} PROPERTIES TIMEOUT 30)
endfunction()
