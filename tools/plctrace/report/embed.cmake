# Makes files into C++ arrays at build time, for the report's script and
# style sheet (the page carries them inline):
#   cmake -DOUTPUT=assets.cpp -DNAMESPACE=ns "-DASSETS=kName=file.js|kOther=file.css" -P embed.cmake
# Each becomes `extern const unsigned char ns::kName[]`, the file's bytes and
# a NUL. A file that would end the element it goes into (</script, </style)
# is refused.
string(REPLACE "|" ";" assets "${ASSETS}")
set(text "// Made by tools/plctrace/report/embed.cmake from the report's files; not to be edited.\n")
string(APPEND text "namespace ${NAMESPACE} {\n")
foreach(asset IN LISTS assets)
  string(REGEX MATCH "^([A-Za-z_][A-Za-z_0-9]*)=(.+)$" matched "${asset}")
  if(NOT matched)
    message(FATAL_ERROR "embed.cmake: \"${asset}\" is not NAME=FILE")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(file ${CMAKE_MATCH_2})
  file(READ ${file} content)
  string(TOLOWER "${content}" lower)
  foreach(end "</script" "</style")
    string(FIND "${lower}" "${end}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "embed.cmake: ${file} holds \"${end}\", which would end its element in the page")
    endif()
  endforeach()
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of 16 bytes.
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND text "extern const unsigned char ${name}[];\nconst unsigned char ${name}[] = {\n    ${bytes}0};\n")
endforeach()
string(APPEND text "}  // namespace ${NAMESPACE}\n")
file(WRITE ${OUTPUT}.new "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
