# Installation under the GNU directories, man pages, the documentation, and Debian
# packages (cpack -G DEB): `memband` with every program but memband_mpi, and
# `memband-mpi` with memband_mpi alone, so that memband does not pull in MPI.
include(GNUInstallDirs)

set(memband_programs memband_d memband_d_ms)
if(MEMBAND_HAS_MEMBAND)
  list(APPEND memband_programs memband)
endif()
install(TARGETS ${memband_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT memband)
if(MEMBAND_HAS_MPI)
  install(TARGETS memband_mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi)
endif()

# memband_d and memband_d_ms take no options: their page is written by hand.
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/memband_d.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT memband)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/memband_d.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  RENAME memband_d_ms.1 COMPONENT memband)

# The README and the documents beside it (layouts, build notes, the figures they show).
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT memband)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  COMPONENT memband FILES_MATCHING PATTERN "*.md" PATTERN "*.svg" PATTERN "*.png"
  PATTERN "man" EXCLUDE)

# The pages of memband, of each of its commands and of memband_mpi, made from their
# --help at build time (cmake/memband_man_page.cmake): page, program, command, component.
set(memband_pages
  "memband|memband||memband"
  "memband-sweep|memband|sweep|memband"
  "memband-scaling|memband|scaling|memband"
  "memband-latency|memband|latency|memband"
  "memband-loaded|memband|loaded|memband"
  "memband-matrix|memband|matrix|memband"
  "memband-compare|memband|compare|memband"
  "memband-ab|memband|ab|memband"
  "memband_mpi|memband_mpi||mpi")
set(memband_summary "memory bandwidth of the whole machine, validated")
set(memband_mpi_summary "memory bandwidth across the ranks of an MPI job")
find_program(MEMBAND_HELP2MAN help2man)
if(MEMBAND_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(page_names "")
  foreach(entry IN LISTS memband_pages)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 page_name)
    list(GET entry 1 program)
    list(GET entry 2 command)
    list(GET entry 3 component)
    if(TARGET ${program})
      list(APPEND page_names ${page_name})
      set(page_${page_name} "${program};${command};${component}")
    endif()
  endforeach()
  set(page_files "")
  foreach(page_name IN LISTS page_names)
    list(GET page_${page_name} 0 program)
    list(GET page_${page_name} 1 command)
    list(GET page_${page_name} 2 component)
    # Every other page, and memband_d's.
    set(see_also "")
    foreach(other IN LISTS page_names)
      if(NOT other STREQUAL page_name)
        list(APPEND see_also "${other}(1)")
      endif()
    endforeach()
    list(APPEND see_also "memband_d(1)")
    string(REPLACE ";" "," see_also "${see_also}")
    set(page ${CMAKE_BINARY_DIR}/man/${page_name}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${MEMBAND_HELP2MAN}
        -DPROGRAM=$<TARGET_FILE:${program}> -DSUBCOMMAND=${command} -DPAGE=${page_name}
        "-DSUMMARY=${${page_name}_summary}" "-DSEE_ALSO=${see_also}"
        -DDOC_DIR=${CMAKE_INSTALL_DOCDIR} -DOUTPUT=${page}
        -P ${PROJECT_SOURCE_DIR}/cmake/memband_man_page.cmake
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/memband_man_page.cmake
      COMMENT "Man page ${page_name}(1)"
      VERBATIM)
    list(APPEND page_files ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
  if(page_files)
    add_custom_target(memband_man_pages ALL DEPENDS ${page_files})
    # For the install test.
    set(MEMBAND_MAN_PAGE_NAMES ${page_names})
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME memband)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "MEMBAND developers <memband@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# One package per component, from one cpack run.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL memband)
set(CPACK_DEBIAN_MEMBAND_PACKAGE_NAME memband)
# Each description's first line is its package's summary.
set(CPACK_DEBIAN_MEMBAND_DESCRIPTION "memory bandwidth of one core and of the whole machine
memband_d and memband_d_ms report the bandwidth of four kernels on one processor.")
if(MEMBAND_HAS_MEMBAND)
  string(APPEND CPACK_DEBIAN_MEMBAND_DESCRIPTION "
memband measures what the whole machine's memory sustains, validated: bandwidth,
against array size and threads, latency idle and under load, each NUMA node's cores on
each node's memory, and comparisons of runs.")
endif()
# The shared libraries the programs link (hwloc, Open MPI, the C++ runtime) become each
# package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# gnuplot draws the plots.
set(CPACK_DEBIAN_MEMBAND_PACKAGE_RECOMMENDS "gnuplot-nox")
if(MEMBAND_HAS_MPI)
  list(APPEND CPACK_COMPONENTS_ALL mpi)
  set(CPACK_DEBIAN_MPI_PACKAGE_NAME memband-mpi)
  set(CPACK_DEBIAN_MPI_DESCRIPTION "memory bandwidth across the ranks of an MPI job
memband_mpi runs memband's measurement on every rank of an MPI job, in step, and
reports the aggregate and each rank.")
  # mpirun starts the ranks; memband compares the job reports and holds the documentation.
  set(CPACK_DEBIAN_MPI_PACKAGE_RECOMMENDS "openmpi-bin, memband (= ${PROJECT_VERSION})")
endif()
include(CPack)
