# What is installed, and the packages made of it with CPack:
#   Windows (the windows-x86 preset): a .zip holding the program, README.txt
#     (made from README.md), LICENSE.txt and a sample timer.txt side by side,
#     so that the program finds the file when started from that folder;
#   Linux (the deb preset; deb-arm64 for arm64): a .deb with the program in
#     /usr/bin, its manual page, shutdown_timer(1), and in
#     /usr/share/doc/shutdown-timer the copyright file (the licence, in
#     Debian's machine-readable format) and changelog.gz (NEWS, which is
#     kept in Debian's changelog format).
# `cpack --preset windows-zip`, `cpack --preset deb` or `cpack --preset
# deb-arm64` makes them, after the build of the same name.

set(CPACK_PACKAGE_NAME shutdown_timer)
set(CPACK_PACKAGE_VENDOR "shutdown_timer maintainers")
set(CPACK_PACKAGE_CONTACT
    "shutdown_timer maintainers <maintainers@users.noreply.c-seed-2c5224ad.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One line each, within 80 columns: dpkg shows them as they are.
set(CPACK_PACKAGE_DESCRIPTION
    "shutdown_timer reads a time of day from timer.txt in the current folder,\n\
counts down to it on the console once a second, then powers the machine off.")
# Directories in the packages are rwxr-xr-x whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
    install(TARGETS shutdown_timer RUNTIME DESTINATION .)
    # A release program is stripped when linked, and packed as it is, so
    # that the zip holds the very file the tests ran (stripping it when
    # packing would write a new time stamp and checksum into it).
    target_link_options(shutdown_timer PRIVATE $<$<CONFIG:Release>:-s>)
    # The linker writes a time into the program's header (and so into its
    # checksum): SOURCE_DATE_EPOCH when set, as scripts/package sets it, and
    # otherwise the time of the link. Leave it out, so that the same sources
    # make the same program however they are built.
    target_link_options(shutdown_timer PRIVATE -Wl,--no-insert-timestamp)
    # README.txt: the user's sections of README.md as plain text, made at
    # every build, so that it says what README.md says.
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(readme_txt ${PROJECT_BINARY_DIR}/package/README.txt)
    add_custom_command(OUTPUT ${readme_txt}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/readme_txt.py
                --version ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/README.md ${readme_txt}
        DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/readme_txt.py
        COMMENT "Making README.txt from README.md"
        VERBATIM)
    add_custom_target(readme_txt ALL DEPENDS ${readme_txt})
    # The licence and a sample timer.txt, with the line ends Windows editors
    # write.
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/package/LICENSE.txt
                   @ONLY NEWLINE_STYLE CRLF)
    file(WRITE ${PROJECT_BINARY_DIR}/package/timer.txt "22:00\r\n")
    install(FILES ${readme_txt} ${PROJECT_BINARY_DIR}/package/LICENSE.txt
                  ${PROJECT_BINARY_DIR}/package/timer.txt
            DESTINATION .)

    set(CPACK_GENERATOR ZIP)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(windows_arch x86)
    else()
        set(windows_arch x64)
    endif()
    set(CPACK_PACKAGE_FILE_NAME
        ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-windows-${windows_arch})
else()
    include(GNUInstallDirs)
    install(TARGETS shutdown_timer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(CPACK_STRIP_FILES TRUE)

    # Manual pages are installed compressed, as gzip -9n makes them.
    set(manual_page ${PROJECT_BINARY_DIR}/package/shutdown_timer.1.gz)
    add_custom_command(OUTPUT ${manual_page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
        COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/shutdown_timer.1 > ${manual_page}
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/shutdown_timer.1
        COMMENT "Compressing the manual page"
        VERBATIM)
    add_custom_target(manual_page ALL DEPENDS ${manual_page})
    install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    # NEWS is the changelog, one entry per release, newest first. A version
    # without its entry would ship a changelog that stops one release short.
    file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS news_head LIMIT_COUNT 1)
    string(FIND "${news_head}" "shutdown-timer (${PROJECT_VERSION}) " news_entry)
    if(NOT news_entry EQUAL 0)
        message(FATAL_ERROR "NEWS begins with \"${news_head}\": "
                            "add the entry for version ${PROJECT_VERSION} at its top")
    endif()
    set(changelog ${PROJECT_BINARY_DIR}/package/changelog.gz)
    add_custom_command(OUTPUT ${changelog}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
        COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/NEWS > ${changelog}
        DEPENDS ${PROJECT_SOURCE_DIR}/NEWS
        COMMENT "Compressing the changelog"
        VERBATIM)
    add_custom_target(changelog ALL DEPENDS ${changelog})

    # The copyright file, made from LICENSE so that the two say the same:
    # its holder line, and the licence text from the permission notice on,
    # each line indented by one space and an empty line written as " .".
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
    string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" licence_holder_line "${licence}")
    set(copyright_holder "${CMAKE_MATCH_1}")
    string(FIND "${licence}" "Permission is hereby granted" licence_start)
    if(NOT copyright_holder OR licence_start LESS 0)
        message(FATAL_ERROR "LICENSE no longer holds the MIT licence's copyright line and text")
    endif()
    string(SUBSTRING "${licence}" ${licence_start} -1 licence_text)
    string(STRIP "${licence_text}" licence_text)
    string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
    string(REPLACE "\n" "\n " licence_text "${licence_text}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/deb-copyright.in
                   ${PROJECT_BINARY_DIR}/package/copyright @ONLY)

    set(package_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/shutdown-timer)
    install(FILES ${changelog} ${PROJECT_BINARY_DIR}/package/copyright
            DESTINATION ${package_docdir})

    set(CPACK_GENERATOR DEB)
    # Debian package names allow no underscore.
    set(CPACK_DEBIAN_PACKAGE_NAME shutdown-timer)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # CPack asks dpkg for the architecture, which names this machine's, not
    # the program's, when it was cross-compiled (the deb-arm64 preset).
    if(CMAKE_CROSSCOMPILING)
        if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
            set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
        else()
            message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
        endif()
    endif()
    # The libraries the program links (the C library: the C++ runtime is
    # linked in), found by dpkg-shlibdeps.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # It calls shutdown(8) to power off; systemd-sysv and other init systems
    # provide it.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd-sysv | sysvinit-core")
endif()

include(CPack)
