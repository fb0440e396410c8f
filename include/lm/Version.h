// The version of the plug-in SDK and of the module built from it. A plug-in can check it at
// compile time:
//
//     #if LM_VERSION < LM_VERSION_ENCODE(0, 2, 0)
//     #error "needs the SDK 0.2 or later"
//     #endif
//
// The build checks that these numbers match the project version, which also sets the library's
// SONAME (liblearningmodule.so.<major>) and the version of the installed CMake and pkg-config
// packages.
#pragma once

#define LM_VERSION_MAJOR 0
#define LM_VERSION_MINOR 1
#define LM_VERSION_PATCH 0
#define LM_VERSION_STRING "0.1.0"

// One number that grows with every release: major, minor and patch in 8 bits each.
#define LM_VERSION_ENCODE(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define LM_VERSION LM_VERSION_ENCODE(LM_VERSION_MAJOR, LM_VERSION_MINOR, LM_VERSION_PATCH)
