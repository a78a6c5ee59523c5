# dxe-host's layers, bottom up: core/ (json, arguments, registry, run, observers),
# scenario/ (the scenario engine: reading, the boot and its report, the platform
# sections every scenario may use, fault injection), one folder per area under
# scenario/ (its steps and sections), verify/ (the verify-image command),
# padding/ (the padding command); html/ (the pages of --html, drawn from the
# JSON reports) sits on core/ alone. Each
# folder is an OBJECT library, so the files that register steps, sections and
# commands through static objects are all linked into every user.
#
# dxe_host_layers(PREFIX LIBRARIES...) makes PREFIX_core, PREFIX_scenario,
# PREFIX_scenario_security, ..., PREFIX_verify, each linked with LIBRARIES, and
# PREFIX: an INTERFACE target carrying every layer's objects and usage
# requirements. Link PREFIX to get the whole tool without its main(), or
# PREFIX_parts, a static library of the same objects, to get only the pieces a
# program references (the fuzzers of one parser).
set(DXE_HOST_LAYERS core html scenario scenario/generic scenario/security scenario/hotplug scenario/launch
    scenario/dispatch verify padding)
set(DXE_HOST_DIR ${CMAKE_CURRENT_LIST_DIR})

function(dxe_host_layers prefix)
  add_library(${prefix} INTERFACE)
  add_library(${prefix}_parts STATIC)
  target_link_libraries(${prefix}_parts PUBLIC ${ARGN})
  foreach(layer IN LISTS DXE_HOST_LAYERS)
    string(REPLACE "/" "_" name ${layer})
    set(target ${prefix}_${name})
    file(GLOB sources CONFIGURE_DEPENDS ${DXE_HOST_DIR}/${layer}/*.cpp)
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${DXE_WARNINGS})
    target_compile_definitions(${target} PRIVATE DXE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                 DXE_EFI_DIR="${DXE_EFI_DIR}")
    target_link_libraries(${target} PUBLIC ${ARGN})
    target_link_libraries(${prefix} INTERFACE ${target} $<TARGET_OBJECTS:${target}>)
    target_link_libraries(${prefix}_parts PUBLIC ${target})
  endforeach()
endfunction()
