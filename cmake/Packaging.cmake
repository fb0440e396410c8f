# What `cmake --install` puts in place for plug-in authors and for running lmhost outside this
# tree:
#
#   lib/liblearningmodule.so.<version>   the module (SONAME liblearningmodule.so.<major>)
#   lib/liblmplatform.so                 the Linux substitute of the Android platform calls
#   lib/libmovra-glue.so, libmovra-perfd.so, libmovra-perfd-client.so   the host substitutes
#   bin/lmhost                           the substitute host
#   include/lm/                          the plug-in SDK
#   include/lmplatform/                  the platform headers under their Android names
#   lib/cmake/LearningModule/            find_package(LearningModule CONFIG)
#   lib/pkgconfig/learningmodule.pc      pkg-config
#
# Installed libraries find each other beside themselves ($ORIGIN), lmhost finds them in
# ../lib; nothing refers back to the build tree.
include(CMakePackageConfigHelpers)

# The SDK's version macros and the project version are one version.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/lm/Version.h lm_version_lines
     REGEX "^#define LM_VERSION_(MAJOR|MINOR|PATCH) ")
set(lm_sdk_version "")
foreach(part MAJOR MINOR PATCH)
    set(lm_part "")
    foreach(line IN LISTS lm_version_lines)
        if(line MATCHES "^#define LM_VERSION_${part} ([0-9]+)")
            set(lm_part ${CMAKE_MATCH_1})
        endif()
    endforeach()
    list(APPEND lm_sdk_version "${lm_part}")
endforeach()
list(JOIN lm_sdk_version "." lm_sdk_version)
if(NOT lm_sdk_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "include/lm/Version.h says ${lm_sdk_version}, the project is "
                        "${PROJECT_VERSION}: change both together")
endif()

set(LM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/LearningModule)

set_target_properties(learningmodule lmplatform movra-glue movra-perfd movra-perfd-client
    PROPERTIES INSTALL_RPATH "$ORIGIN")

# The module's public link dependencies (lmplatform, movra-glue) go into the same export set, so
# that LearningModule::learningmodule brings them to a plug-in's link.
install(TARGETS learningmodule lmplatform movra-glue lmhost
    EXPORT LearningModuleTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The module opens these by name at start-up; lmhost links them.
install(TARGETS movra-perfd movra-perfd-client LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/lm DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
# The platform's headers (the substitute's Android headers, or bionic's in the aosp build) and the
# hooks of lm_host_platform.h.
foreach(dir IN LISTS LM_PLATFORM_HEADER_DIRS)
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lmplatform
            FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT LearningModuleTargets NAMESPACE LearningModule::
        DESTINATION ${LM_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/LearningModuleConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/LearningModuleConfig.cmake
    INSTALL_DESTINATION ${LM_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/LearningModuleConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LearningModuleConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/LearningModuleConfigVersion.cmake
        DESTINATION ${LM_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the file's own place, so `cmake --install --prefix` works.
set(LM_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH LM_PC_PREFIX_FROM_PCFILEDIR /${LM_PC_DIR} /)
string(REGEX REPLACE "/$" "" LM_PC_PREFIX_FROM_PCFILEDIR "${LM_PC_PREFIX_FROM_PCFILEDIR}")
set(LM_PC_PLATFORM_CFLAGS "")
set(LM_PC_PLATFORM_LIBS "")
if(LM_PLATFORM STREQUAL "aosp")
    set(LM_PC_PLATFORM_CFLAGS " -isystem ${LM_AOSP_INCLUDE_DIR}")
    set(LM_PC_PLATFORM_LIBS
        " -L${LM_AOSP_LIBRARY_DIR} -Wl,-rpath,${LM_AOSP_LIBRARY_DIR} -llog -lcutils -lutils")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/learningmodule.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/learningmodule.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/learningmodule.pc DESTINATION ${LM_PC_DIR})
