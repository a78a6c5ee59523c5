# The three driver images. Each is a PE32+ x64 EFI boot-service driver (subsystem
# 11) with base relocations, no imports, NX_COMPAT and 4 KB sections; /Brepro and
# the absence of debug information make rebuilds byte-identical. General registers
# only: a firmware may start images with SSE off (CR4.OSFXSR clear), and the
# vector state belongs to whoever owns the machine.
include(${PROJECT_SOURCE_DIR}/cmake/sources.cmake)

set(DXE_EFI_DIR "${DXE_EFI_OUTPUT_DIR}" CACHE PATH "where the .efi images go")
if(NOT DXE_EFI_DIR)
  set(DXE_EFI_DIR "${CMAKE_BINARY_DIR}/efi")
endif()

set(DXE_FIRMWARE_FLAGS
  --target=x86_64-unknown-windows -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -mno-red-zone -mgeneral-regs-only -fno-stack-protector -mno-stack-arg-probe -fno-threadsafe-statics
  -ffunction-sections -fdata-sections -fno-builtin -Oz -Wall -Wextra -Werror -Werror=global-constructors
  -nostdinc++ -DFIRMWARE_BUILD=1
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

# dxe_driver(<target> <entry> [NOT_BY_DEFAULT] [OUTPUT_DIR <dir>] [IMAGE_NAME <name>]
#            [SUBSYSTEM <lld-link subsystem>] [EXTRA_FLAGS <flag>...] SOURCES <file>...)
function(dxe_driver name entry)
  cmake_parse_arguments(DRIVER "NOT_BY_DEFAULT" "OUTPUT_DIR;IMAGE_NAME;SUBSYSTEM" "EXTRA_FLAGS;SOURCES" ${ARGN})
  if(NOT DRIVER_SUBSYSTEM)
    set(DRIVER_SUBSYSTEM efi_boot_service_driver)
  endif()
  if(NOT DRIVER_OUTPUT_DIR)
    set(DRIVER_OUTPUT_DIR "${DXE_EFI_DIR}")
  endif()
  if(NOT DRIVER_IMAGE_NAME)
    set(DRIVER_IMAGE_NAME "${name}")
  endif()
  set(exclude)
  if(DRIVER_NOT_BY_DEFAULT)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_library(${name}_objects OBJECT ${exclude} ${DRIVER_SOURCES} ${DXE_COMMON_SOURCES})
  target_include_directories(${name}_objects PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name}_objects PRIVATE ${DXE_FIRMWARE_FLAGS} ${DRIVER_EXTRA_FLAGS})
  set(out "${DRIVER_OUTPUT_DIR}/${DRIVER_IMAGE_NAME}.efi")
  add_custom_command(
    OUTPUT "${out}"
    # The map always goes beside the shipped images, which may not exist yet
    # when an image of another folder links first.
    COMMAND ${CMAKE_COMMAND} -E make_directory "${DRIVER_OUTPUT_DIR}" "${DXE_EFI_DIR}"
    COMMAND ${DXE_LLD_LINK} /nologo /dll /subsystem:${DRIVER_SUBSYSTEM} /entry:${entry}
            /nodefaultlib /Brepro /opt:ref /opt:icf /machine:x64
            /out:${out} /implib:${CMAKE_BINARY_DIR}/${name}.lib /map:${DXE_EFI_DIR}/${name}.map
            $<TARGET_OBJECTS:${name}_objects>
    BYPRODUCTS "${DXE_EFI_DIR}/${name}.map"
    DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects>
    COMMAND_EXPAND_LISTS
    VERBATIM)
  if(DRIVER_NOT_BY_DEFAULT)
    add_custom_target(${name} DEPENDS "${out}")
  else()
    add_custom_target(${name} ALL DEPENDS "${out}")
  endif()
endfunction()

dxe_driver(image-security-driver ImageSecurityDriverEntry SOURCES ${DXE_SECURITY_SOURCES})
dxe_driver(hotplug-padding-driver HotplugPaddingDriverEntry SOURCES ${DXE_HOTPLUG_SOURCES})
dxe_driver(quillon-boot-driver QuillonBootDriverEntry SOURCES ${DXE_LAUNCH_SOURCES})

# The security driver once more, for the coverage-guided fuzzers only: the same
# sources and flags plus the compiler's inline 8-bit edge counters and PC table,
# in a folder of its own so that it never stands in for the shipped image. Not
# part of the default build: `make build` asks for it by name.
set(DXE_COVERAGE_EFI_DIR "" CACHE PATH "where the coverage build of image-security-driver goes (empty: not built)")
if(DXE_COVERAGE_EFI_DIR)
  dxe_driver(image-security-driver-coverage ImageSecurityDriverEntry NOT_BY_DEFAULT
             OUTPUT_DIR "${DXE_COVERAGE_EFI_DIR}" IMAGE_NAME image-security-driver
             EXTRA_FLAGS -fsanitize-coverage=inline-8bit-counters,pc-table
             SOURCES ${DXE_SECURITY_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/pe/coverage_sections_firmware.cpp)
endif()

# The test application that drives the three images under an outside UEFI
# firmware (tools/firmware-run): an EFI application (subsystem 10) built with the
# same flags, in a folder of its own.
set(DXE_TEST_EFI_DIR "" CACHE PATH "where the firmware test application goes (empty: not built)")
if(DXE_TEST_EFI_DIR)
  file(GLOB DXE_FIRMWARE_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/firmware/*.cpp")
  dxe_driver(firmware-test-app FirmwareTestEntry OUTPUT_DIR "${DXE_TEST_EFI_DIR}" IMAGE_NAME firmware-test
             SUBSYSTEM efi_application SOURCES ${DXE_FIRMWARE_TEST_SOURCES})
endif()
