# The optional parts (viewer, tests, benchmarks, fuzz targets) each have an option that is ON, OFF or AUTO.
# AUTO, the default, builds the part when what it needs is found and is decided afresh at every configure:
# nothing is cached as OFF, so installing the missing packages later turns the part on in the same build
# folder. ON stops the configure when something is missing; OFF leaves the part out without looking. In
# another project's build every part is OFF unless that build sets the option (cache or plain variable).

function(morvane_part_option name help)
  if(DEFINED ${name})
    # A plain variable the parent set is kept, whatever policy CMP0126 says set(CACHE) does with it.
    set(default "${${name}}")
  elseif(MORVANE_IS_TOP_LEVEL)
    set(default AUTO)
  else()
    set(default OFF)
  endif()
  set(${name} "${default}" CACHE STRING "${help}: AUTO (when what it needs is found), ON or OFF")
  set_property(CACHE ${name} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# Sets `result` to whether the part is to be looked for: false only when its option is OFF (or another
# false value).
function(morvane_part_wanted name result)
  string(TOUPPER "${${name}}" value)
  if(value STREQUAL "AUTO" OR value STREQUAL "")
    set(${result} TRUE PARENT_SCOPE)
  elseif(${name})
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# morvane_part_decide(NAME RESULT LABEL [MISSING...]): sets RESULT from the option NAME and the list of what
# is missing, each entry naming a thing and the Debian package that brings it, and says so in one line (at the
# MORVANE_STATUS log level).
function(morvane_part_decide name result label)
  set(missing ${ARGN})
  morvane_part_wanted(${name} wanted)
  string(TOUPPER "${${name}}" value)
  list(JOIN missing ", " missingText)
  if(NOT wanted)
    message(${MORVANE_STATUS} "${label}: off (${name}=${${name}})")
    set(${result} FALSE PARENT_SCOPE)
  elseif(NOT missing)
    message(${MORVANE_STATUS} "${label}: on")
    set(${result} TRUE PARENT_SCOPE)
  elseif(value STREQUAL "AUTO" OR value STREQUAL "")
    message(${MORVANE_STATUS} "${label}: left out, missing ${missingText}")
    set(${result} FALSE PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${label} (${name}=${${name}}) cannot be built, missing: ${missingText}. "
      "Install what is missing, or configure with -D${name}=AUTO or OFF.")
  endif()
endfunction()

# morvane_part_need(WHAT FOUND): adds WHAT (the thing and its Debian package) to the caller's `missing` list
# unless FOUND, a target or a variable holding what was found, is there.
macro(morvane_part_need what found)
  if(NOT TARGET ${found} AND NOT ${found})
    list(APPEND missing "${what}")
  endif()
endmacro()
