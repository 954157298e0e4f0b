# Read by cpack before it packs: without the project-wide summary, CPackDeb uses each
# package's description as it stands, its first line as the package's own summary.
if(CPACK_GENERATOR STREQUAL "DEB")
    unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
