# The python3-tovarin package: the tovarin Python package (python/tovarin/) for Debian's
# Python 3, on the libtovarin1 package. Included just before include(CPack), so that its
# install rules and its component are among those CPack packs.
set(TOVARIN_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
    "Directory for the tovarin Python package, relative to the install prefix")
if(IS_ABSOLUTE "${TOVARIN_PYTHON_DIR}")
    message(FATAL_ERROR "TOVARIN_PYTHON_DIR must be relative to the install prefix")
endif()

file(GLOB tovarin_python_modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/tovarin/*.py)
install(FILES ${tovarin_python_modules} ${PROJECT_SOURCE_DIR}/python/tovarin/py.typed
    DESTINATION ${TOVARIN_PYTHON_DIR}/tovarin COMPONENT python3-tovarin)
# tovarin.labgrid: the board in labgrid, imported only by those who have labgrid.
file(GLOB tovarin_labgrid_modules CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/python/tovarin/labgrid/*.py)
install(FILES ${tovarin_labgrid_modules}
    DESTINATION ${TOVARIN_PYTHON_DIR}/tovarin/labgrid COMPONENT python3-tovarin)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-tovarin COMPONENT python3-tovarin)

# Byte-compiling on installation, as Debian's Python packages do.
foreach(script IN ITEMS postinst prerm)
    configure_file(debian/python3-tovarin.${script} python3-tovarin/${script} COPYONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                         WORLD_READ WORLD_EXECUTE)
endforeach()

list(APPEND CPACK_COMPONENTS_ALL python3-tovarin)
set(CPACK_DEBIAN_PYTHON3-TOVARIN_PACKAGE_NAME python3-tovarin)
set(CPACK_DEBIAN_PYTHON3-TOVARIN_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON3-TOVARIN_PACKAGE_SECTION python)
# ctypes loads libtovarin.so.1 by name: no ELF file here tells dpkg-shlibdeps of it.
set(CPACK_DEBIAN_PYTHON3-TOVARIN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON3-TOVARIN_PACKAGE_DEPENDS "python3:any, libtovarin1 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON3-TOVARIN_PACKAGE_SUGGESTS "python3-labgrid")
set(CPACK_DEBIAN_PYTHON3-TOVARIN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/python3-tovarin/postinst
    ${CMAKE_CURRENT_BINARY_DIR}/python3-tovarin/prerm)
string(JOIN "\n" CPACK_DEBIAN_PYTHON3-TOVARIN_DESCRIPTION
    "Tovarin FPGA board from Python 3"
    "The tovarin module drives a Tovarin FPGA board over USB through libtovarin:"
    "the board's status and core directory, its RAM and flash, programming cores"
    "with verification, starting them. Several boards can be driven at once from"
    "threads of one process; Ctrl-C stops a long operation safely. tovarin.labgrid"
    "makes the board a labgrid resource with a driver, for board farms.")
