# Installs the program, the batch command and their manual pages under the
# usual prefix, and describes the Debian package that `cpack -G DEB` builds
# of them.
include(GNUInstallDirs)

# Installing and packaging take what `cmake --build` made; they do not build
# the whole tree again first (the package test runs while other tests use
# the build tree).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS addrexport addrexport-batch
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are installed compressed, as Debian keeps them.
set(addrexport_man_dir ${CMAKE_BINARY_DIR}/man)
set(addrexport_man_pages)
foreach(page addrexport.1 addrexport-batch.1)
  add_custom_command(
    OUTPUT ${addrexport_man_dir}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${addrexport_man_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/doc/${page}
            ${addrexport_man_dir}/${page}
    COMMAND gzip -9 -n -f ${addrexport_man_dir}/${page}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/${page}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  list(APPEND addrexport_man_pages ${addrexport_man_dir}/${page}.gz)
endforeach()
add_custom_target(addrexport_man ALL DEPENDS ${addrexport_man_pages})
install(FILES ${addrexport_man_pages}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package.
set(ADDREXPORT_MAINTAINER "addrexport maintainers <addrexport@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME addrexport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "addrexport")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert a billing code's address database into a pipe-delimited text file")
# The extended description; CPack puts the summary above it.
set(CPACK_PACKAGE_DESCRIPTION
    "addrexport reads the key index file NAME.KEY and the address file NAME.ADD
of one billing code of an old DOS billing system and writes NAME.ASC, one
line of five bar-terminated fields per exported address, with the DOS
program's dialogue on a terminal, its record selection and its bytes.
addrexport-batch converts many billing codes the same way without a
terminal, for scripts.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ADDREXPORT_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# dpkg-shlibdeps (from dpkg-dev) computes the library dependencies from the
# binary; without it the package names the two libraries the program links.
find_program(ADDREXPORT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ADDREXPORT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()
include(CPack)

if(ADDREXPORT_TESTS)
  add_test(NAME install_tree
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_install.sh
                   install ${CMAKE_BINARY_DIR})
  add_test(NAME install_debian_package
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_install.sh
                   package ${CMAKE_BINARY_DIR})
  set_tests_properties(install_tree install_debian_package
                       PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
