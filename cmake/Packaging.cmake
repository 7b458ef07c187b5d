# Installation and the Debian package: what `cmake --install` puts where, and how
# CPack turns that into kavrel_<version>_<arch>.deb (scripts/package). Included
# last from the top-level CMakeLists.txt, after every target exists.
#
# Only what a user needs is installed: the two programs, their manual pages and
# bash completions, the example configuration, the README and the copyright file.
# Tests, benchmarks and fuzzers have no install rules.

include(GNUInstallDirs)

# Directories created by the install are 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS kavrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kavrel-feed)
  install(TARGETS kavrel-feed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Manual pages (doc/*.1, written by hand in man(7) macros) and the changelog are
# installed compressed with gzip -9n, as Debian's policy asks (-n: no name or time
# stamp, so the package's bytes do not depend on when it was built).
find_program(KAVREL_GZIP gzip REQUIRED)
set(kavrel_compressed)
foreach(file IN ITEMS kavrel.1 kavrel-feed.1 changelog)
  set(compressed ${CMAKE_BINARY_DIR}/doc/${file}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${KAVREL_GZIP} ${PROJECT_SOURCE_DIR}/doc/${file} ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${file}
    COMMENT "Compressing doc/${file}"
    VERBATIM)
  list(APPEND kavrel_compressed ${compressed})
endforeach()
add_custom_target(kavrel_compressed_docs ALL DEPENDS ${kavrel_compressed})
install(FILES ${CMAKE_BINARY_DIR}/doc/kavrel.1.gz ${CMAKE_BINARY_DIR}/doc/kavrel-feed.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads share/bash-completion/completions/<command> on first use.
install(FILES completion/kavrel completion/kavrel-feed
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# CMAKE_INSTALL_DOCDIR is share/doc/kavrel. The copyright file is Debian's
# machine-readable one; it names the licence kept in
# /usr/share/common-licenses/Apache-2.0 (the same text as LICENSE). Debian wants a
# changelog in every package (lintian: no-changelog, an error); doc/changelog has
# an entry per packaged version, checked against the project's by the package test.
install(FILES README.md kavrel.example.toml doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Its dependencies are computed by dpkg-shlibdeps from the
# shared libraries the installed programs link; ca-certificates is added by hand
# because the programs only read its trust store, they do not link it.
set(KAVREL_PACKAGE_MAINTAINER "kavrel maintainers <maintainers@kavrel.example.org>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KAVREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live trading alerts as a table in the terminal")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KAVREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ca-certificates)
# Tab completion needs bash-completion to load the completions; apt installs
# recommended packages by default.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each line becomes one line of the control file's extended description (CPack
# indents it; an empty line becomes " ."); Debian wants them under 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
kavrel receives live trading alerts from an alert service (high-of-day and
low-of-day breaks, volume acceleration, top and bottom reversals, squeezes)
over WebSocket, QUIC or RabbitMQ, and keeps the newest of them on screen as a
colour-coded, box-drawn table that is redrawn in place in the terminal.
Breaking news for a symbol marks its rows.

The package also holds kavrel-feed, a local alert service that serves
synthetic or recorded alerts over WebSocket or QUIC, or publishes them to a
RabbitMQ exchange, for trying kavrel out and for testing.]=])
include(CPack)

# Tests of what is installed (ctest -L package). The manual pages and the
# completions are checked against the --help of the programs of this build. The
# package itself is built by its test with scripts/package, in a build directory of
# its own here (optimised, no sanitizers, the two programs only), unpacked and
# checked; that build uses every core, so the test runs alone (RUN_SERIAL) rather
# than slow down the timing-sensitive tests beside it. `ctest -LE deb` leaves it out.
if(KAVREL_TESTS)
  set(kavrel_package_tests ${PROJECT_SOURCE_DIR}/tests/package)
  set(kavrel_programs kavrel)
  if(TARGET kavrel-feed)
    list(APPEND kavrel_programs kavrel-feed)
  endif()
  foreach(program IN LISTS kavrel_programs)
    add_test(NAME package_manual_options_${program}
      COMMAND bash ${kavrel_package_tests}/manual_options_test.sh $<TARGET_FILE:${program}>
        ${PROJECT_SOURCE_DIR}/doc/${program}.1)
    set_tests_properties(package_manual_options_${program} PROPERTIES LABELS package)
  endforeach()
  if(TARGET kavrel-feed)
    add_test(NAME package_completion
      COMMAND bash ${kavrel_package_tests}/completion_test.sh ${PROJECT_SOURCE_DIR}/completion
        $<TARGET_FILE:kavrel> $<TARGET_FILE:kavrel-feed>)
    set_tests_properties(package_completion PROPERTIES LABELS package SKIP_RETURN_CODE 77)
  endif()
  add_test(NAME package_deb
    COMMAND ${CMAKE_COMMAND} -E env KAVREL_PACKAGE_BUILD_DIR=${CMAKE_BINARY_DIR}/package-build
      bash ${kavrel_package_tests}/package_test.sh)
  set_tests_properties(package_deb PROPERTIES LABELS "package;deb" RUN_SERIAL TRUE TIMEOUT 1800)
endif()
