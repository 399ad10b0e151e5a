# Cross-building for Debian armhf: see debian-cross.cmake.
set(ORV_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
