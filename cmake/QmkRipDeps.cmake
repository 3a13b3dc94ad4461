# Libraries the library itself is built on. They are linked privately into
# the shared library: consumers need none of them on their link line.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
target_link_libraries(qmkrip_obj PUBLIC PkgConfig::LCMS2)
