# memband_add_library(NAME SOURCES file... [PUBLIC dep...] [PRIVATE dep...] [TARGET name])
#
# One static library of the project: target memband_NAME (or TARGET), alias memband::NAME,
# includes rooted at the project, the shared compiler settings, and the given dependencies.
function(memband_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TARGET" "SOURCES;PUBLIC;PRIVATE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "memband_add_library(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(target memband_${name})
  if(arg_TARGET)
    set(target ${arg_TARGET})
  endif()
  add_library(${target} STATIC ${arg_SOURCES})
  add_library(memband::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC memband::options ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
endfunction()
