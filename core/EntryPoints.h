// The functions a host calls, exported under their plain C names. Any host thread may call
// them at any time after the library is loaded; none of them throws.
#pragma once

#include <lm/Export.h>

#include "NorvMsg.h"

extern "C" {
// Creates the module if it does not exist yet. Returns 0.
LM_EXPORT int perfmodule_init();
// Hands one host message to the module: -1 for a null or incompatible message or a module that is
// not ready, 0 when the hint was queued, otherwise the answer to a feedback request.
LM_EXPORT int perfmodule_submit_request(norv_msg_t* msg);
// A feedback request whose answer reaches the host only through `data`.
LM_EXPORT void perfmodule_sync_request_ext(int id, void* data);
// Does nothing: the module lives until the process exits.
LM_EXPORT void perfmodule_exit();
// Writes what the module did to `fd`: a readable report, or with the argument "--json" one JSON
// document. 0, or -1 when it could not be written. Safe from any thread at any moment, also
// before the module exists and after it has shut down; never waits for plug-in code.
LM_EXPORT int perfmodule_dump(int fd, int argc, const char* const argv[]);
}
