# Libraries the library itself is built on. They are linked privately into
# the shared library: consumers need none of them on their link line.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
target_link_libraries(qmkrip_obj PUBLIC PkgConfig::LCMS2)
# OpenCV is the image-file component and the matrices of the OpenCV bridge,
# whose public header includes <opencv2/core.hpp>: consumers need its headers.
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
target_include_directories(qmkrip_obj SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
target_link_libraries(qmkrip_obj PUBLIC opencv_core opencv_imgproc opencv_imgcodecs)
# OpenCL through the ICD loader, for the conversion kernels of the OpenCL
# manager (platform/qmkopencl); the device is whatever platform is installed.
find_package(OpenCL REQUIRED)
target_link_libraries(qmkrip_obj PUBLIC OpenCL::OpenCL)
