# libefivar's device path formatter is the outside reference for our text form.
pkg_check_modules(EFIVAR REQUIRED IMPORTED_TARGET efivar)
target_link_libraries(${target} PRIVATE PkgConfig::EFIVAR)
