# The three driver images. Each is a PE32+ x64 EFI boot-service driver (subsystem
# 11) with base relocations, no imports, NX_COMPAT and 4 KB sections; /Brepro and
# the absence of debug information make rebuilds byte-identical.
include(${PROJECT_SOURCE_DIR}/cmake/sources.cmake)

set(DXE_EFI_DIR "${DXE_EFI_OUTPUT_DIR}" CACHE PATH "where the .efi images go")
if(NOT DXE_EFI_DIR)
  set(DXE_EFI_DIR "${CMAKE_BINARY_DIR}/efi")
endif()

set(DXE_FIRMWARE_FLAGS
  --target=x86_64-unknown-windows -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -mno-red-zone -fno-stack-protector -mno-stack-arg-probe -fno-threadsafe-statics
  -ffunction-sections -fdata-sections -fno-builtin -Os -Wall -Wextra -Werror -Werror=global-constructors
  -nostdinc++ -DFIRMWARE_BUILD=1
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

function(dxe_driver name entry)
  add_library(${name}_objects OBJECT ${ARGN} ${DXE_COMMON_SOURCES})
  target_include_directories(${name}_objects PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name}_objects PRIVATE ${DXE_FIRMWARE_FLAGS})
  set(out "${DXE_EFI_DIR}/${name}.efi")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${DXE_EFI_DIR}"
    COMMAND ${DXE_LLD_LINK} /nologo /dll /subsystem:efi_boot_service_driver /entry:${entry}
            /nodefaultlib /Brepro /opt:ref /opt:icf /machine:x64
            /out:${out} /implib:${CMAKE_BINARY_DIR}/${name}.lib /map:${DXE_EFI_DIR}/${name}.map
            $<TARGET_OBJECTS:${name}_objects>
    BYPRODUCTS "${DXE_EFI_DIR}/${name}.map"
    DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects>
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${out}")
endfunction()

dxe_driver(image-security-driver ImageSecurityDriverEntry ${DXE_SECURITY_SOURCES})
dxe_driver(hotplug-padding-driver HotplugPaddingDriverEntry ${DXE_HOTPLUG_SOURCES})
dxe_driver(quillon-boot-driver QuillonBootDriverEntry ${DXE_LAUNCH_SOURCES})
