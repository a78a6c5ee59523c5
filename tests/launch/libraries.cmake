# libefiboot reads back the load options the driver writes; libefivar prints
# their device paths.
pkg_check_modules(EFIBOOT REQUIRED IMPORTED_TARGET efiboot efivar)
target_link_libraries(${target} PRIVATE PkgConfig::EFIBOOT)
