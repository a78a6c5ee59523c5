# Native flavours: the firmware sources built for Linux and linked with the
# simulated platform into tests, fuzzers, benchmarks and the dxe-host tool.
include(${PROJECT_SOURCE_DIR}/cmake/sources.cmake)
enable_testing()

set(DXE_EFI_DIR "${PROJECT_SOURCE_DIR}/build/efi" CACHE PATH "where the firmware build put the .efi images")

option(DXE_VALGRIND "host flavour built for valgrind: no sanitizers, DWARF 4 debug information" OFF)

set(DXE_WARNINGS -Wall -Wextra -Werror)
# Firmware code keeps the firmware rules natively too.
set(DXE_FIRMWARE_NATIVE_FLAGS ${DXE_WARNINGS} -fno-exceptions -fno-rtti -Werror=global-constructors)

if(DXE_FLAVOR STREQUAL "sanitized")
  set(DXE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Coverage hooks for the fuzzers; harmless for the tests.
    list(APPEND DXE_SANITIZE_FLAGS -fsanitize=fuzzer-no-link
         -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/coverage-ignore.txt)
  endif()
  # -O2 for what the fuzzers run (the firmware, the simulated platform, dxe-host's
  # layers and the targets): about a sixth more executions per second than -O1.
  # The tests' own sources go back to -O1 (tests/CMakeLists.txt), which builds faster.
  add_compile_options(${DXE_SANITIZE_FLAGS} -g -O2)
  add_link_options(-fsanitize=address,undefined)
elseif(DXE_VALGRIND)
  # For valgrind memcheck: no sanitizer runtime in the way, and DWARF 4, which
  # the valgrind of this Debian reads (it cannot read clang 14's DWARF 5).
  add_compile_options(-gdwarf-4 -O1 -fno-omit-frame-pointer)
else()
  # Our code keeps every UBSan check; the system's headers do not (see the list).
  add_compile_options(-fsanitize=undefined -fno-sanitize-recover=undefined
                      -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/ubsan-system-headers.txt -g -O2)
  add_link_options(-fsanitize=undefined)
endif()

# Relative relocations packed (DT_RELR, glibc 2.36 and later): the 70,000-odd
# pointer fix-ups of a position-independent program are then read from a few
# kilobytes instead of 1.7 MB at every start, which is a tenth of what a
# one-image dxe-host run costs. Older linkers keep the classic table.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" DXE_HAVE_PACKED_RELOCATIONS)
if(DXE_HAVE_PACKED_RELOCATIONS)
  add_link_options(-Wl,-z,pack-relative-relocs)
endif()

function(dxe_firmware_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${DXE_FIRMWARE_NATIVE_FLAGS})
endfunction()

dxe_firmware_library(fw_common ${DXE_COMMON_SOURCES})
dxe_firmware_library(fw_security ${DXE_SECURITY_SOURCES})
dxe_firmware_library(fw_hotplug ${DXE_HOTPLUG_SOURCES})
dxe_firmware_library(fw_launch ${DXE_LAUNCH_SOURCES})
target_link_libraries(fw_security PUBLIC fw_common)
target_link_libraries(fw_hotplug PUBLIC fw_common)
target_link_libraries(fw_launch PUBLIC fw_common)

# Tests, fuzzers and benchmarks: ON (GoogleTest required), OFF, or auto (built
# when GoogleTest is installed: `make run` installs only what the tool needs).
set(DXE_TESTS "ON" CACHE STRING "build the tests, fuzzers and benchmarks: ON, OFF or auto")
set_property(CACHE DXE_TESTS PROPERTY STRINGS ON OFF auto)
if(DXE_TESTS STREQUAL "auto")
  find_package(GTest QUIET)
  set(DXE_BUILD_TESTS ${GTest_FOUND})
  if(NOT GTest_FOUND)
    message(STATUS "GoogleTest is not installed: the tests are left out (make test installs it)")
  endif()
elseif(DXE_TESTS)
  find_package(GTest REQUIRED)
  set(DXE_BUILD_TESTS ON)
else()
  set(DXE_BUILD_TESTS OFF)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/version.cmake)
add_subdirectory(sim)
if(DXE_BUILD_TESTS)
  find_package(PkgConfig REQUIRED)
  add_subdirectory(tests)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/tools/CMakeLists.txt)
  add_subdirectory(tools)
endif()
if(DXE_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/fuzz/CMakeLists.txt AND DXE_FLAVOR STREQUAL "sanitized")
  add_subdirectory(fuzz)
endif()
if(DXE_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/bench/CMakeLists.txt AND DXE_FLAVOR STREQUAL "host")
  add_subdirectory(bench)
endif()
if(DXE_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/fuzz/pe/CMakeLists.txt AND DXE_FLAVOR STREQUAL "host")
  add_subdirectory(fuzz/pe)
endif()
if(DXE_FLAVOR STREQUAL "host")
  include(${PROJECT_SOURCE_DIR}/cmake/install.cmake)
endif()
