# The one version of VERSION is the one that CMake, newspaper_version.m, the
# README and CITATION.cff state (the package files are made from VERSION).
#   cmake -DROOT=... -DPROJECT_VERSION=... -P check_version.cmake
file(STRINGS ${ROOT}/VERSION version LIMIT_COUNT 1)
if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "VERSION holds '${version}', not MAJOR.MINOR.PATCH")
endif()
string(REPLACE "." "\\." pattern ${version})
set(failed "")
if(NOT PROJECT_VERSION STREQUAL version)
  list(APPEND failed "CMake's project version ${PROJECT_VERSION} (reconfigure)")
endif()
foreach(check
    "toolbox/newspaper_version.m|\n  v = '${pattern}';\n"
    "CITATION.cff|\nversion: \"${pattern}\"\n"
    "README.md|\nThis is version ${pattern} of the plug-ins"
    "README.md|newspaper-${pattern}\\.tar\\.gz"
    "README.md|octave-newspaper_${pattern}_amd64\\.deb")
  string(REPLACE "|" ";" check "${check}")
  list(GET check 0 file)
  list(GET check 1 regex)
  file(READ ${ROOT}/${file} text)
  if(NOT text MATCHES "${regex}")
    list(APPEND failed "${file} (looked for ${regex})")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "version ${version} of VERSION is not the one of\n  ${failed}")
endif()
message(STATUS "version ${version} everywhere")
