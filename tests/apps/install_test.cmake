# Installs the build tree BUILD into a fresh PREFIX and runs the installed programs there:
# memband --version (when MEMBAND is set) and memband_d; finds the documentation and the man
# pages, PAGES (those made from --help, separated by commas) and memband_d's two, and reads
# each page as GROFF renders it: it names its command, and a page made from --help keeps
# one example to a line, each whole, and that help's exit statuses.
cmake_minimum_required(VERSION 3.22)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}): ${errors}")
endif()

function(expect_file path)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "the installation has no ${path}")
  endif()
endfunction()
expect_file(share/man/man1/memband_d.1)
expect_file(share/man/man1/memband_d_ms.1)
expect_file(share/doc/memband/README.md)
expect_file(share/doc/memband/docs/windows.md)

if(MEMBAND)
  execute_process(COMMAND "${PREFIX}/bin/memband" --version RESULT_VARIABLE status
    OUTPUT_VARIABLE out TIMEOUT 60)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "memband ${VERSION}\n")
    message(FATAL_ERROR "installed memband --version: status ${status}, printed '${out}'")
  endif()
  expect_file(share/doc/memband/docs/json.md)
endif()

execute_process(COMMAND "${PREFIX}/bin/memband_d" RESULT_VARIABLE status OUTPUT_VARIABLE out
  TIMEOUT 300)
if(NOT status EQUAL 0 OR NOT out MATCHES "Triad: " OR NOT out MATCHES "Sum of c is")
  message(FATAL_ERROR "installed memband_d: status ${status}, printed:\n${out}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/memband_text_lines.cmake)

# The entries of `text`: a line at the indentation of the first starts one, a line indented
# further continues it. Sets `prefix`_count, and for each entry N `prefix`_N (its lines
# joined) and `prefix`_first_N (its first line, stripped).
function(entries_of text prefix)
  set(count 0)
  set(base -1)
  while(NOT text STREQUAL "")
    memband_next_line(text line)
    if(line STREQUAL "")
      continue()
    endif()
    memband_indent_of("${line}" indent)
    if(base EQUAL -1)
      set(base ${indent})
    endif()
    if(indent EQUAL base)
      math(EXPR count "${count} + 1")
      string(STRIP "${line}" ${prefix}_first_${count})
      set(${prefix}_first_${count} "${${prefix}_first_${count}}" PARENT_SCOPE)
      set(${prefix}_${count} "")
    endif()
    string(APPEND ${prefix}_${count} " ${line}")
    set(${prefix}_${count} "${${prefix}_${count}}" PARENT_SCOPE)
  endwhile()
  set(${prefix}_count ${count} PARENT_SCOPE)
endfunction()

function(collapsed text out)
  string(REGEX REPLACE "[ \n]+" " " text "${text}")
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text of section `name` of a rendered page: from its heading to the next one.
function(section_of rendered name out)
  string(FIND "${rendered}" "\n${name}\n" at)
  if(at EQUAL -1)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "\n${name}\n" heading)
  math(EXPR at "${at} + ${heading}")
  string(SUBSTRING "${rendered}" ${at} -1 rest)
  string(REGEX MATCH "^(( [^\n]*)?\n)*" body "${rest}")
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# The paragraph of a program's --help that starts with `heading` (the heading's line and
# those that follow it up to a blank line, or those after the heading's line when
# `after` is set).
function(help_block help heading after out)
  string(FIND "${help}" "\n${heading}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the help has no '${heading}': ${help}")
  endif()
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${help}" ${at} -1 rest)
  if(after)
    memband_next_line(rest line)
  endif()
  string(FIND "${rest}" "\n\n" end)
  if(NOT end EQUAL -1)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${rest}" 0 ${end} rest)
  endif()
  set(${out} "${rest}" PARENT_SCOPE)
endfunction()

function(render page out)
  execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou -rLL=1000n
    "${PREFIX}/share/man/man1/${page}.1"
    RESULT_VARIABLE status OUTPUT_VARIABLE rendered ERROR_VARIABLE errors TIMEOUT 60)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${page}(1) renders with status ${status}: ${errors}")
  endif()
  set(${out} "${rendered}" PARENT_SCOPE)
endfunction()

# NAME: "name[, name...] - summary", one of the names the page's own.
function(expect_named page)
  render(${page} rendered)
  section_of("${rendered}" NAME name)
  collapsed("${name}" name)
  if(NOT name MATCHES "^([^ ,]+(, [^ ,]+)*) - [^ ]")
    message(FATAL_ERROR "${page}(1) has no NAME line 'name - summary': '${name}'")
  endif()
  string(REPLACE ", " ";" names "${CMAKE_MATCH_1}")
  if(NOT page IN_LIST names)
    message(FATAL_ERROR "${page}(1) names ${CMAKE_MATCH_1}, not ${page}")
  endif()
endfunction()

expect_named(memband_d)
expect_named(memband_d_ms)
if(NOT GROFF AND NOT PAGES STREQUAL "")
  message(FATAL_ERROR "the pages cannot be read without groff")
endif()

# Example lines, as --help shows them and as the page shows them, that must be commands
# in full: a description after a single space, and one that a path ends.
set(whole_commands
  "memband|memband --threads 1 --kernels copy,triad"
  "memband-loaded|memband loaded --load-kernel triad --plot loaded.svg"
  "memband-matrix|memband matrix --kernels copy,triad --plot matrix.svg"
  "memband_mpi|mpirun --hostfile hosts -np 8 --map-by node memband_mpi --format json --output run.json"
  "memband_mpi|srun -N 4 --ntasks-per-node=1 --cpus-per-task=CORES memband_mpi")

# In a sanitizer build memband_mpi's leak report of what MPI allocates is no failure here.
if(DEFINED ENV{ASAN_OPTIONS} AND NOT "$ENV{ASAN_OPTIONS}" STREQUAL "")
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
else()
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()
string(REPLACE "," ";" pages "${PAGES}")
foreach(page IN LISTS pages)
  expect_file(share/man/man1/${page}.1)
  expect_named(${page})
  if(page MATCHES "^memband-(.*)$")
    set(run "${PREFIX}/bin/memband" "${CMAKE_MATCH_1}" --help)
  else()
    set(run "${PREFIX}/bin/${page}" --help)
  endif()
  execute_process(COMMAND ${run} RESULT_VARIABLE status OUTPUT_VARIABLE help TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installed ${run}: status ${status}")
  endif()

  # The help's examples, and the page's: there each command alone on its line at the
  # section's indentation, its description on the lines indented under it.
  help_block("${help}" "Examples:" ON block)
  entries_of("${block}" help_example)
  render(${page} rendered)
  section_of("${rendered}" EXAMPLES examples)
  entries_of("${examples}" page_example)
  if(NOT page_example_count EQUAL help_example_count OR help_example_count EQUAL 0)
    message(FATAL_ERROR "${page}(1) shows ${page_example_count} examples on their own lines, "
      "its --help ${help_example_count}:\n${rendered}")
  endif()
  foreach(index RANGE 1 ${help_example_count})
    collapsed("${help_example_${index}}" expected)
    collapsed("${page_example_${index}}" shown)
    set(command "${page_example_first_${index}}")
    string(LENGTH "${command}" length)
    string(SUBSTRING "${expected}" 0 ${length} start)
    if(NOT shown STREQUAL expected OR NOT start STREQUAL command)
      message(FATAL_ERROR "${page}(1) example ${index} is '${command}' then '${shown}', "
        "its --help's '${expected}'")
    endif()
  endforeach()
  foreach(entry IN LISTS whole_commands)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} entry_page)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${entry}" ${bar} -1 entry_command)
    if(NOT entry_page STREQUAL page)
      continue()
    endif()
    set(found OFF)
    foreach(index RANGE 1 ${page_example_count})
      if(page_example_first_${index} STREQUAL entry_command)
        set(found ON)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${page}(1) shows no example command '${entry_command}'")
    endif()
  endforeach()

  # EXIT STATUS: the help's "Exit status:" paragraph.
  help_block("${help}" "Exit status: " OFF exit_help)
  string(REGEX REPLACE "^Exit status: " "" exit_help "${exit_help}")
  collapsed("${exit_help}" exit_help)
  section_of("${rendered}" "EXIT STATUS" exit_page)
  collapsed("${exit_page}" exit_page)
  if(NOT exit_page STREQUAL exit_help)
    message(FATAL_ERROR "${page}(1) EXIT STATUS: '${exit_page}', --help: '${exit_help}'")
  endif()
endforeach()

# Every command that memband --help lists has its page.
if(MEMBAND AND NOT PAGES STREQUAL "")
  execute_process(COMMAND "${PREFIX}/bin/memband" --help OUTPUT_VARIABLE help TIMEOUT 60)
  help_block("${help}" "Subcommands:" ON commands)
  string(REGEX MATCHALL "(^|\n)  [a-z]+ " commands "${commands}")
  if(commands STREQUAL "")
    message(FATAL_ERROR "memband --help lists no commands: ${help}")
  endif()
  foreach(command IN LISTS commands)
    string(STRIP "${command}" command)
    if(NOT "memband-${command}" IN_LIST pages)
      message(FATAL_ERROR "memband ${command} has no man page memband-${command}(1)")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${PREFIX}")
