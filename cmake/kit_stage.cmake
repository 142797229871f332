# Copies the kit's files of one tree to a fresh STAGE folder:
#   cmake -DLIST=kit-files.txt -DSTAGE=dir -P kit_stage.cmake
# LIST has one "source<TAB>path in the kit" per line.
file(REMOVE_RECURSE "${STAGE}")
file(STRINGS "${LIST}" lines)
foreach(line IN LISTS lines)
  string(REPLACE "\t" ";" parts "${line}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(NOT EXISTS "${from}")
    message(FATAL_ERROR "kit: ${from} is missing (for ${to})")
  endif()
  get_filename_component(dir "${STAGE}/${to}" DIRECTORY)
  get_filename_component(name "${to}" NAME)
  file(MAKE_DIRECTORY "${dir}")
  configure_file("${from}" "${dir}/${name}" COPYONLY)
endforeach()
