# `make install` and `make package`: dxe-host and ffs-writer, the driver images
# (with their linker maps, which dxe-host reads for symbols), the firmware files
# and their volume, the scenarios, the man pages and the bash completion. The
# installed dxe-host finds its images and scenarios from its own location
# (tools/cli/data_folders.h), so the tree can go under any prefix.
include(GNUInstallDirs)
# make install and make package build only what they install (the Makefile names
# those targets), not the whole tree with its tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(DXE_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${DXE_PACKAGE_NAME})
set(DXE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${DXE_PACKAGE_NAME})  # the package's name, not the project's
get_filename_component(DXE_OUTPUT_DIR ${DXE_EFI_DIR} DIRECTORY)

# The man pages and completions, written by each tool from its own command line.
set(DXE_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(DXE_DOCS "")
foreach(tool dxe-host ffs-writer)
  add_custom_command(
    OUTPUT ${DXE_DOCS_DIR}/${tool}.1 ${DXE_DOCS_DIR}/${tool}.1.gz ${DXE_DOCS_DIR}/${tool}.bash
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DXE_DOCS_DIR}
    COMMAND sh -c "\"$0\" --generate man > \"$1.1\" && gzip -9n < \"$1.1\" > \"$1.1.gz\" && \"$0\" --generate bash-completion > \"$1.bash\""
            $<TARGET_FILE:${tool}> ${DXE_DOCS_DIR}/${tool}
    DEPENDS ${tool}
    COMMENT "Writing the man page and bash completion of ${tool}"
    VERBATIM)
  list(APPEND DXE_DOCS ${DXE_DOCS_DIR}/${tool}.1 ${DXE_DOCS_DIR}/${tool}.1.gz ${DXE_DOCS_DIR}/${tool}.bash)
  install(FILES ${DXE_DOCS_DIR}/${tool}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${DXE_DOCS_DIR}/${tool}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${tool})
endforeach()
add_custom_target(tool-docs ALL DEPENDS ${DXE_DOCS})

install(TARGETS dxe-host ffs-writer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(driver image-security-driver hotplug-padding-driver quillon-boot-driver)
  install(FILES ${DXE_EFI_DIR}/${driver}.efi ${DXE_EFI_DIR}/${driver}.map DESTINATION ${DXE_DATA_DIR}/efi)
endforeach()
# Every firmware file the writer makes (the drivers', their expressions, the a-priori file).
install(DIRECTORY ${DXE_OUTPUT_DIR}/ffs/ DESTINATION ${DXE_DATA_DIR}/ffs FILES_MATCHING PATTERN "*.ffs" PATTERN "*.depex")
install(FILES ${DXE_OUTPUT_DIR}/fv/drivers.fv DESTINATION ${DXE_DATA_DIR}/fv)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/scenarios/ DESTINATION ${DXE_DATA_DIR}/scenarios)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright DESTINATION ${DXE_DOC_DIR})
# Debian's changelog, compressed as its policy asks (changelog.gz: a package
# without a Debian revision is a native one).
set(DXE_CHANGELOG ${CMAKE_BINARY_DIR}/package/changelog.gz)
add_custom_command(OUTPUT ${DXE_CHANGELOG}
                   COMMAND sh -c "mkdir -p \"$(dirname \"$1\")\" && gzip -9n < \"$0\" > \"$1\""
                           ${PROJECT_SOURCE_DIR}/cmake/package/changelog ${DXE_CHANGELOG}
                   DEPENDS ${PROJECT_SOURCE_DIR}/cmake/package/changelog
                   VERBATIM)
add_custom_target(package-changelog ALL DEPENDS ${DXE_CHANGELOG})
install(FILES ${DXE_CHANGELOG} DESTINATION ${DXE_DOC_DIR})

# make package: a Debian package of the same tree, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${DXE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "what three UEFI DXE drivers decide, shown on a Linux host")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "dxe-host runs the image security, hot-plug padding and boot preparation DXE\n"
       "drivers in a simulated platform: it boots scenarios and says what the\n"
       "firmware decides for given images and signature databases. The package also\n"
       "holds the driver images, their firmware files and volume (and ffs-writer,\n"
       "which writes them), the scenarios, the man pages and the bash completion.")
set(CPACK_PACKAGE_CONTACT "dxe-host maintainers <dxe-host@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${DXE_PACKAGE_NAME})
include(CPack)
