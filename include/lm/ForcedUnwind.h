// Lets glibc's forced unwind pass through a catch-all.
//
// pthread_exit and pthread_cancel end a thread by unwinding its stack with an exception that is
// not a C++ object. A catch (...) that swallows it makes glibc abort the whole process ("FATAL:
// exception not rethrown"). Every catch-all of the module, and of plug-ins that catch everything
// on one of its threads, begins with this statement:
//
//   try { ... }
//   catch (const std::exception& e) { ... }
//   catch (...) {
//       LM_RETHROW_FORCED_UNWIND();
//       ...
//   }
//
// It rethrows every exception that is not a C++ one (std::current_exception() is empty only for
// those); RAII objects in the unwound frames still run. No catch clause names the unwind's own
// type: binding a reference to it binds a null pointer, which the undefined-behaviour sanitizer
// rightly reports.
#pragma once

#include <exception>

#define LM_RETHROW_FORCED_UNWIND()       \
    do {                                 \
        if (!std::current_exception()) { \
            throw;                       \
        }                                \
    } while (0)
