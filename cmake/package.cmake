# What `cmake --install` puts beside the tool, the plug-ins and the Python
# package (each installed where it is built), and the Debian package that
# `cpack -G DEB` makes of the same files.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/presets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/texhost/presets
        COMPONENT texhost)
set(TEXHOST_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/doc/texhost)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TEXHOST_DOC_INSTALL_DIR} COMPONENT texhost)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${TEXHOST_DOC_INSTALL_DIR} COMPONENT texhost
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# The manual page, written by the tool from its own option table (not in a
# cross build, whose tool cannot run here).
if(TARGET texhost AND NOT CMAKE_CROSSCOMPILING)
  set(man_page ${CMAKE_BINARY_DIR}/man/texhost.1.gz)
  add_custom_command(OUTPUT ${man_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND $<TARGET_FILE:texhost> --man > ${CMAKE_BINARY_DIR}/man/texhost.1
    COMMAND gzip -n -9 -f ${CMAKE_BINARY_DIR}/man/texhost.1
    DEPENDS texhost VERBATIM)
  add_custom_target(texhost_man_page ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT texhost)
endif()

set(CPACK_PACKAGE_NAME texhost)
set(CPACK_PACKAGE_VERSION 1.2.0)
set(CPACK_PACKAGE_CONTACT "texhost maintainers <texhost@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "procedural-texture plug-ins with a stand-in host: renders, bakes, previews")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL texhost)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the tool, the plug-ins and the module link, found by
# dpkg-shlibdeps; the Python package's own needs beside them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
# Tile builds on a Dask cluster (python3 -m texhost.tiles), and Zarr stores.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-dask, python3-distributed, python3-zarr")
include(CPack)
