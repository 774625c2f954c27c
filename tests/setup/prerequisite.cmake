# Passes when PROBE shows that the Debian package PACKAGE is there, and otherwise fails
# naming the package to install (every test that calls it then does not run).
#   cmake -DPACKAGE=name -DPROBE=probe -DPYTHON=interpreter -P prerequisite.cmake
# PROBE is a command on PATH, an absolute path, or python:MODULE, importable by PYTHON.
if(PROBE MATCHES "^python:(.+)$")
  set(module ${CMAKE_MATCH_1})
  execute_process(COMMAND ${PYTHON} -c "import ${module}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(found ON)
  endif()
  set(what "the Python module ${module} (for ${PYTHON})")
elseif(IS_ABSOLUTE "${PROBE}")
  if(EXISTS "${PROBE}")
    set(found ON)
  endif()
  set(what "${PROBE}")
else()
  find_program(program ${PROBE})
  if(program)
    set(found ON)
  endif()
  set(what "the command ${PROBE}")
endif()
if(found)
  message("${PACKAGE}: ${what} is there")
else()
  message(FATAL_ERROR "${what} is missing: install the Debian package ${PACKAGE} "
                      "(scripts/setup tests installs every package the tests call)")
endif()
