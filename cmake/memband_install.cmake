# Installation under the GNU directories, man pages, and a Debian package (cpack -G DEB).
include(GNUInstallDirs)

set(memband_programs memband_d memband_d_ms)
if(MEMBAND_HAS_MEMBAND)
  list(APPEND memband_programs memband)
endif()
if(MEMBAND_HAS_MPI)
  list(APPEND memband_programs memband_mpi)
endif()
install(TARGETS ${memband_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# memband_d and memband_d_ms take no options: their page is written by hand.
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/memband_d.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/memband_d.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  RENAME memband_d_ms.1)

# memband's and memband_mpi's pages are made from their --help at build time.
find_program(MEMBAND_HELP2MAN help2man)
if(MEMBAND_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(memband_pages "")
  set(memband_summary "memory bandwidth of the whole machine, validated")
  set(memband_mpi_summary "memory bandwidth across the ranks of an MPI job")
  foreach(program memband memband_mpi)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${MEMBAND_HELP2MAN} --no-info --no-discard-stderr "--name=${${program}_summary}"
        --output=${page} $<TARGET_FILE:${program}>
      DEPENDS ${program}
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND memband_pages ${page})
  endforeach()
  if(memband_pages)
    add_custom_target(memband_man_pages ALL DEPENDS ${memband_pages})
    install(FILES ${memband_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME memband)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "MEMBAND developers <memband@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "memory bandwidth of one core and of the whole machine")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries the programs link (hwloc, Open MPI, the C++ runtime) become the
# package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# gnuplot draws the plots; mpirun starts memband_mpi's ranks.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox")
if(MEMBAND_HAS_MPI)
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", openmpi-bin")
endif()
include(CPack)
