# LM_PLATFORM=aosp: the AOSP platform libraries that Debian builds for Linux (android-liblog-dev,
# android-libcutils-dev, android-libutils-dev; scripts/setup installs them). Their headers live in
# /usr/include/android, their libraries in /usr/lib/<multiarch>/android, so a cross build finds the
# packages of its own architecture.
#
# Sets LM_AOSP_INCLUDE_DIR, LM_AOSP_LIBRARY_DIR and LM_AOSP_LIBRARIES (liblog, libcutils, libutils).
find_path(LM_AOSP_INCLUDE_DIR NAMES log/log.h cutils/trace.h utils/Timers.h
          PATHS /usr/include/android NO_DEFAULT_PATH)
set(lm_aosp_library_dirs /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
set(LM_AOSP_LIBRARIES "")
foreach(lib log cutils utils)
    find_library(LM_AOSP_LIB${lib} NAMES ${lib} PATHS ${lm_aosp_library_dirs} NO_DEFAULT_PATH)
    if(NOT LM_AOSP_LIB${lib})
        message(FATAL_ERROR "LM_PLATFORM=aosp: no lib${lib}.so in ${lm_aosp_library_dirs} "
                            "(Debian package android-lib${lib}-dev for this architecture)")
    endif()
    list(APPEND LM_AOSP_LIBRARIES ${LM_AOSP_LIB${lib}})
endforeach()
if(NOT LM_AOSP_INCLUDE_DIR)
    message(FATAL_ERROR "LM_PLATFORM=aosp: no AOSP headers in /usr/include/android "
                        "(Debian packages android-liblog-dev, android-libcutils-dev, "
                        "android-libutils-dev)")
endif()
get_filename_component(LM_AOSP_LIBRARY_DIR ${LM_AOSP_LIBlog} DIRECTORY)
message(STATUS "AOSP platform: ${LM_AOSP_INCLUDE_DIR}, ${LM_AOSP_LIBRARY_DIR}")

# The real libraries stay where their packages put them: installed binaries keep that directory in
# their run path (CMake adds link directories outside the project to INSTALL_RPATH).
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH ON)
