# The python3-tovarin package: the tovarin Python package (python/tovarin/) for Debian's
# Python 3, on the libtovarin1 package: the install component of that name (debian/control
# holds its description and dependencies, debian/ its maintainer scripts).
set(TOVARIN_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
    "Directory for the tovarin Python package, relative to the install prefix")
if(IS_ABSOLUTE "${TOVARIN_PYTHON_DIR}")
    message(FATAL_ERROR "TOVARIN_PYTHON_DIR must be relative to the install prefix")
endif()

file(GLOB tovarin_python_modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/tovarin/*.py)
install(FILES ${tovarin_python_modules} ${PROJECT_SOURCE_DIR}/python/tovarin/py.typed
    DESTINATION ${TOVARIN_PYTHON_DIR}/tovarin COMPONENT python3-tovarin)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-tovarin COMPONENT python3-tovarin)
