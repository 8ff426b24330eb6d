# Reading text a line at a time in CMake scripts, without lists (help texts hold ';').

# Takes the first line off the variable named by `text` into `line` (without its newline).
macro(memband_next_line text line)
  string(FIND "${${text}}" "\n" memband_newline)
  if(memband_newline EQUAL -1)
    set(${line} "${${text}}")
    set(${text} "")
  else()
    string(SUBSTRING "${${text}}" 0 ${memband_newline} ${line})
    math(EXPR memband_newline "${memband_newline} + 1")
    string(SUBSTRING "${${text}}" ${memband_newline} -1 ${text})
  endif()
endmacro()

# The number of spaces `line` starts with.
function(memband_indent_of line out)
  string(REGEX MATCH "^ *" spaces "${line}")
  string(LENGTH "${spaces}" length)
  set(${out} ${length} PARENT_SCOPE)
endfunction()
