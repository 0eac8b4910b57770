# The Debian package: what goes under /usr/share besides the install rules
# beside each target, and CPack's DEB settings, all in this one file.
# Made with scripts/package.sh (or `cpack -G DEB` in a built tree).
include(GNUInstallDirs)

set(TAVLO_PACKAGE_NAME orvik-tavlo)
set(TAVLO_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${TAVLO_PACKAGE_NAME}")

# A man page with the project's version in its footer, compressed as Debian
# keeps them (-n: no name or time stamp, so the package is reproducible).
function(tavlo_install_man_page name)
    set(VERSION "${PROJECT_VERSION}")
    set(page "${PROJECT_BINARY_DIR}/man/${name}.1")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/man/${name}.1" "${page}" @ONLY)
    add_custom_command(OUTPUT "${page}.gz" COMMAND gzip -9nkf "${page}" DEPENDS "${page}" VERBATIM)
    add_custom_target(${name}_man ALL DEPENDS "${page}.gz")
    install(FILES "${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endfunction()

# A compressed copy of a document, as /usr/share/doc keeps them.
function(tavlo_install_doc source name)
    set(target_file "${PROJECT_BINARY_DIR}/doc/${name}")
    configure_file("${source}" "${target_file}" @ONLY)
    add_custom_command(OUTPUT "${target_file}.gz" COMMAND gzip -9nkf "${target_file}" DEPENDS "${target_file}" VERBATIM)
    add_custom_target(doc_${name} ALL DEPENDS "${target_file}.gz")
    install(FILES "${target_file}.gz" DESTINATION "${TAVLO_DOC_DIR}")
endfunction()

# The desktop app's page, once the whole tree is read and only where the app
# is built (its folder adds the target after this file is read).
function(tavlo_install_later_man_pages)
    foreach(name tavlo-studio)
        if(TARGET ${name} AND NOT TARGET ${name}_man)
            tavlo_install_man_page(${name})
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tavlo_install_later_man_pages)

set(VERSION "${PROJECT_VERSION}")
set(TAVLO_PACKAGE_RELEASE 1)
tavlo_install_doc("${PROJECT_SOURCE_DIR}/CHANGELOG.md" changelog)
tavlo_install_doc("${PROJECT_SOURCE_DIR}/packaging/changelog.Debian" changelog.Debian)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION "${TAVLO_DOC_DIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${TAVLO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "ORVIK")
set(CPACK_PACKAGE_CONTACT "ORVIK <support@orvik.audio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "vocal timing alignment plug-in (VST3, LV2) and batch tool")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "ORVIK Tavlo tightens the timing of vocal takes (doubles, harmonies, backing\n"
    "vocals) to a guide vocal. The plug-in records each take as it plays and,\n"
    "after the stop, plays it back moved onto the guide's timing. tavlo-align\n"
    "aligns whole folders of takes to a guide from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${TAVLO_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ORVIK <support@orvik.audio>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvik.audio")
# The dependencies come from the libraries the binaries link (dpkg-shlibdeps),
# and from the X libraries that JUCE opens at run time for every window (the
# plug-in's editor included), which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
