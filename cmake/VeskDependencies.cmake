# Every dependency comes from a Debian package; a missing one stops the
# configure step with the package to install (scripts/setup.sh installs them all).

macro(vesk_require package debian_package)
  find_package(${package} ${ARGN} QUIET)
  if(NOT ${package}_FOUND)
    message(FATAL_ERROR
      "${package} was not found. Install the Debian package '${debian_package}' "
      "(scripts/setup.sh installs every dependency: run 'make deps').")
  endif()
endmacro()

vesk_require(SQLite3 libsqlite3-dev)
vesk_require(nlohmann_json nlohmann-json3-dev)
vesk_require(CLI11 libcli11-dev)
vesk_require(fmt libfmt-dev)
vesk_require(GTest libgtest-dev)
find_package(Threads REQUIRED)
