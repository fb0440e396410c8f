// A module as built before the dump entry point: the four entry points and nothing else. It
// answers every hint with 0, so it is ready at once.
#include <lm/Export.h>

extern "C" {
LM_EXPORT int perfmodule_init() {
    return 0;
}
LM_EXPORT int perfmodule_submit_request(void*) {
    return 0;
}
LM_EXPORT void perfmodule_sync_request_ext(int, void*) {}
LM_EXPORT void perfmodule_exit() {}
}
