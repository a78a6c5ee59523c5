# Firmware sources of each deliverable, shared by both builds. Files named
# *_firmware.cpp belong to the firmware build only, *_native.cpp to the native
# build only.
function(dxe_collect out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  if(DXE_FLAVOR STREQUAL "firmware")
    list(FILTER files EXCLUDE REGEX "_native\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_firmware\\.cpp$")
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

dxe_collect(DXE_COMMON_SOURCES common common/efi common/uefi)
dxe_collect(DXE_SECURITY_SOURCES security security/verify)
dxe_collect(DXE_HOTPLUG_SOURCES hotplug)
dxe_collect(DXE_LAUNCH_SOURCES launch)
