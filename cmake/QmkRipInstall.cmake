include(CMakePackageConfigHelpers)

install(TARGETS qmkrip EXPORT qmkripTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/qmkrip DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The headers of the platform layer that the public headers include (or whose
# exported functions a host calls), installed as qmkrip/platform/<dir>/<name>.h:
# the public headers' "platform/..." includes find them relative to themselves,
# so -I<prefix>/include alone builds against the package. Keep this list to
# what the public interface needs; scripts/check_layers.py reads it.
set(QMKRIP_PUBLIC_PLATFORM_HEADERS
  platform/com/com.h
  platform/gdi/gdi.h
  platform/gdiplus/gdiplus.h
  platform/qmkcrv/qmkcrv.h
  platform/skia/skia.h
  platform/znd2d/znd2d.h
  platform/zndclr/zndclr.h
  platform/zndmath/zndmath.h
  platform/zndpref/zndpref.h
  platform/zndutils/delegate.h
  platform/zndutils/native_bitmap.h
)
foreach(header IN LISTS QMKRIP_PUBLIC_PLATFORM_HEADERS)
  get_filename_component(_dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qmkrip/${_dir})
endforeach()
install(EXPORT qmkripTargets NAMESPACE qmkrip:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qmkrip)
configure_package_config_file(cmake/qmkripConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/qmkripConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qmkrip)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qmkripConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qmkripConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/qmkripConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qmkrip)
configure_file(cmake/qmkrip.pc.in ${CMAKE_CURRENT_BINARY_DIR}/qmkrip.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qmkrip.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
