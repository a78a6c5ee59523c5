# cmake -DSOURCE_DIR=... -DOUT=file.cpp -DVERSION=1.0 -P write-version.cmake
# Writes the definitions of tools/cli/version.h; the file is rewritten only when
# its text changes, so an unchanged checkout rebuilds nothing.
set(description "")
set(date "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --always --dirty
                  OUTPUT_VARIABLE description ERROR_QUIET RESULT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT described EQUAL 0)
    set(description "")
  endif()
  # The last commit's date, for the man pages: the same text on every build of one commit.
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%cs
                  OUTPUT_VARIABLE date ERROR_QUIET RESULT_VARIABLE dated OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT dated EQUAL 0)
    set(date "")
  endif()
endif()
string(REGEX REPLACE "[^A-Za-z0-9._+-]" "" description "${description}")
string(REGEX REPLACE "[^0-9-]" "" date "${date}")
set(text "// Written by cmake/write-version.cmake at build time.
#include \"tools/cli/version.h\"

namespace tool {
const char* project_version() { return \"${VERSION}\"; }
const char* git_description() { return \"${description}\"; }
const char* source_date() { return \"${date}\"; }
}  // namespace tool
")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
