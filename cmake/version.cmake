# The tools' version (--version, the man pages, the package): the project's
# version, and the checkout's `git describe --always --dirty` captured at every
# build, so a rebuild after a commit or an edit says so. Outside a git checkout
# (a source tarball) the description is left out.
set(DXE_VERSION_SOURCE ${CMAKE_BINARY_DIR}/generated/tool_version.cpp)
add_custom_target(tool_version_text
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${DXE_VERSION_SOURCE}
          -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/write-version.cmake
  BYPRODUCTS ${DXE_VERSION_SOURCE}
  COMMENT "Capturing the version"
  VERBATIM)
add_library(tool_version STATIC ${DXE_VERSION_SOURCE})
add_dependencies(tool_version tool_version_text)
target_include_directories(tool_version PUBLIC ${PROJECT_SOURCE_DIR})

# The package's name: the Debian package, and the folder below share/ that holds
# what the installed tools ship with.
set(DXE_PACKAGE_NAME dxe-host)
