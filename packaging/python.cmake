# The python3-tovarin package: the tovarin Python package (python/tovarin/) for Debian's
# Python 3, on the libtovarin1 package: the install component of that name (debian/control
# holds its description and dependencies, debian/ its maintainer scripts).

# Where the module goes is decided when it is installed, for the prefix of that run: Debian's
# lib/python3/dist-packages under /usr, lib/python3.X/dist-packages under /usr/local, and
# lib/python3.X/site-packages under another prefix (python-module-dir.py asks Python).
get_property(help CACHE TOVARIN_PYTHON_DIR PROPERTY HELPSTRING)
if(help STREQUAL "Directory for the tovarin Python package, relative to the install prefix")
    # A build folder from before: its value is the old default, which no Python searches
    # under /usr/local.
    unset(TOVARIN_PYTHON_DIR CACHE)
endif()
set(TOVARIN_PYTHON_DIR "" CACHE STRING
    "Directory for the tovarin Python package, relative to the install prefix (empty: the one \
the prefix's Python searches)")
if(IS_ABSOLUTE "${TOVARIN_PYTHON_DIR}")
    message(FATAL_ERROR "TOVARIN_PYTHON_DIR must be relative to the install prefix")
endif()
# Debian's Python, which the python3-tovarin package is for, whatever python3 comes first on
# the PATH.
find_program(TOVARIN_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH
    DOC "The Python 3 that decides where the tovarin module is installed")
find_program(TOVARIN_PYTHON NAMES python3)

# The modules as they are, but for _version.py, which holds the project's version once built.
file(GLOB tovarin_python_modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/tovarin/*.py)
list(REMOVE_ITEM tovarin_python_modules ${PROJECT_SOURCE_DIR}/python/tovarin/_version.py)
configure_file(${PROJECT_SOURCE_DIR}/python/_version.py.in python/tovarin/_version.py @ONLY)
set(tovarin_python_files)
foreach(file IN LISTS tovarin_python_modules ITEMS
        ${PROJECT_SOURCE_DIR}/python/tovarin/py.typed
        ${CMAKE_CURRENT_BINARY_DIR}/python/tovarin/_version.py)
    string(APPEND tovarin_python_files " [==[${file}]==]")
endforeach()
# tovarin.labgrid, the board in labgrid: a subpackage, imported only by those who have labgrid.
file(GLOB tovarin_labgrid_modules CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/python/tovarin/labgrid/*.py)
set(tovarin_labgrid_files)
foreach(file IN LISTS tovarin_labgrid_modules)
    string(APPEND tovarin_labgrid_files " [==[${file}]==]")
endforeach()
configure_file(python-install.cmake.in python-install.cmake @ONLY)
install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/python-install.cmake COMPONENT python3-tovarin)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-tovarin COMPONENT python3-tovarin)
