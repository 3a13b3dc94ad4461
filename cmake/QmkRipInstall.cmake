include(CMakePackageConfigHelpers)

install(TARGETS qmkrip EXPORT qmkripTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/qmkrip DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Headers of the platform layer that the public interface includes.
# The colour system's engine headers are internal and stay out.
install(DIRECTORY platform/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qmkrip/platform
        FILES_MATCHING PATTERN "*.h"
        PATTERN "zndclr/engine.h" EXCLUDE PATTERN "zndclr/managed.h" EXCLUDE
        PATTERN "zndclr/runs*.h" EXCLUDE)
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
