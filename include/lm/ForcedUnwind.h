// Lets glibc's forced unwind pass through a catch-all.
//
// pthread_exit and pthread_cancel end a thread by unwinding its stack with a special exception,
// abi::__forced_unwind. A catch (...) that swallows it makes glibc abort the whole process
// ("FATAL: exception not rethrown"). Every catch-all of the module, and of plug-ins that catch
// everything on one of its threads, starts with this clause:
//
//   try { ... }
//   LM_PASS_FORCED_UNWIND
//   catch (const std::exception& e) { ... }
//   catch (...) { ... }
//
// RAII objects in the unwound frames still run. Standard libraries without forced unwinding
// (bionic's pthread_exit does not unwind) get an empty clause.
#pragma once

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#define LM_PASS_FORCED_UNWIND          \
    catch (abi::__forced_unwind&) {    \
        throw;                         \
    }
#else
#define LM_PASS_FORCED_UNWIND
#endif
