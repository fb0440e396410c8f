// What a host calls: the module's entry points, exported under their plain C names from
// liblearningmodule.so. A host looks them up with dlsym (their types are below) or links against
// them. Any host thread may call them at any time after the library is loaded; none of them
// throws. The host message norv_msg_t is the host's own 672-byte record.
#pragma once

#include <lm/Export.h>

struct norv_msg_t;

extern "C" {
// Creates the module if it does not exist yet. Returns 0.
LM_EXPORT int perfmodule_init();
// Hands one host message to the module: -1 for a null or incompatible message, a module that is
// not ready or one that has begun to shut down; 0 when the hint was queued; otherwise the answer
// to a feedback request.
LM_EXPORT int perfmodule_submit_request(norv_msg_t* msg);
// A feedback request whose answer reaches the host only through `data`.
LM_EXPORT void perfmodule_sync_request_ext(int id, void* data);
// Does nothing: the module lives until the process exits.
LM_EXPORT void perfmodule_exit();
// Writes what the module did to `fd`: a readable report, or with the argument "--json" one JSON
// document. 0, or -1 when it could not be written. Safe from any thread at any moment, also
// before the module exists and after it has shut down; never waits for plug-in code. Older
// modules do not have it: look it up with dlsym and accept its absence.
LM_EXPORT int perfmodule_dump(int fd, int argc, const char* const argv[]);
}

using PerfModuleInitFn = int (*)();
using PerfModuleSubmitRequestFn = int (*)(norv_msg_t*);
using PerfModuleSyncRequestExtFn = void (*)(int, void*);
using PerfModuleExitFn = void (*)();
using PerfModuleDumpFn = int (*)(int, int, const char* const*);
