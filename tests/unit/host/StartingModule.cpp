// A module whose start-up never ends: every request is refused and its dump always shows it
// starting, for lmhost's wait that runs out of time.
#include <lm/Export.h>
#include <unistd.h>

#include <cstring>

extern "C" {
LM_EXPORT int perfmodule_init() {
    return 0;
}
LM_EXPORT int perfmodule_submit_request(void*) {
    return -1;
}
LM_EXPORT void perfmodule_sync_request_ext(int, void*) {}
LM_EXPORT void perfmodule_exit() {}
LM_EXPORT int perfmodule_dump(int fd, int, const char* const*) {
    const char kDocument[] = "{\"module\": {\"phase\": \"starting\"}, \"features\": {}}\n";
    const size_t size = std::strlen(kDocument);
    return write(fd, kDocument, size) == static_cast<ssize_t>(size) ? 0 : -1;
}
}
