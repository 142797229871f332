# plclink_copy_beside and plclink_write_file on a small project: a rebuilt
# library is copied again though nothing that uses it relinks; the check of
# the copies fails on a stale one; a reconfigure that changes nothing
# rebuilds nothing.
#   cmake -DWORK=dir -DGENERATOR=Ninja -DCC=cc -P copy_beside_check.cmake
set(project_dir ${CMAKE_CURRENT_LIST_DIR}/copy_beside)
set(sources ${WORK}/src)
set(tree ${WORK}/build)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${sources}/host.c "int main(void) { return 0; }\n")
file(WRITE ${sources}/part.c "int part_version(void) { return 0; }\n")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(build_version n)
  file(WRITE ${sources}/part.c "int part_version(void) { return ${n}; }\n")
  run("build of version ${n}" ${CMAKE_COMMAND} --build ${tree})
endfunction()

function(copies_current expect)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${tree} -R "^part_copies$" --output-on-failure
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect AND NOT status EQUAL 0)
    message(FATAL_ERROR "the check of the copies failed on current copies:\n${out}")
  elseif(NOT expect AND status EQUAL 0)
    message(FATAL_ERROR "the check of the copies passed a stale copy:\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("configure" ${CMAKE_COMMAND} -G ${GENERATOR} -S ${project_dir} -B ${tree} -DCMAKE_C_COMPILER=${CC}
    -DPLCLINK_CMAKE_DIR=${CMAKE_CURRENT_LIST_DIR}/.. -DSOURCES=${sources})
build_version(1)
copies_current(YES)
file(GLOB built ${tree}/*part.so)
if(NOT built)
  message(FATAL_ERROR "no library built in ${tree}")
endif()
file(SHA256 ${built} first)

build_version(2)
file(SHA256 ${built} second)
if(first STREQUAL second)
  message(FATAL_ERROR "version 2 of the library built to the same bytes as version 1")
endif()
foreach(copy libpart.so renamed.so)
  file(SHA256 ${tree}/beside/${copy} have)
  if(NOT have STREQUAL second)
    message(FATAL_ERROR "beside/${copy} kept the old library after the rebuild")
  endif()
endforeach()
copies_current(YES)

run("reconfigure" ${CMAKE_COMMAND} ${tree})
run("dry run" ${CMAKE_COMMAND} --build ${tree} -- -n)
if(NOT output MATCHES "no work to do")
  message(FATAL_ERROR "a reconfigure that changed nothing rebuilds:\n${output}")
endif()

# A copy that the build left alone (newer than its original, other bytes).
file(WRITE ${tree}/beside/renamed.so "old bytes\n")
copies_current(NO)
if(NOT output MATCHES "renamed.so differs from")
  message(FATAL_ERROR "the check of the copies does not name the stale one:\n${output}")
endif()
message("copies follow the rebuilt library; a stale one is named; a reconfigure rebuilds nothing")
