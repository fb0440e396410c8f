// The reset of every platform hook between tests.
#include <lm_host_platform.h>

namespace lm::platform {

// Each setter first creates its state, which reads the LM_* environment; so after a reset the
// environment is never read again and cannot undo it.
void resetForTest() {
    setLogSink({});
    setLogEcho(true);
    setLogFile("");
    setTraceSink({});
    setEnabledTraceTags(0);
    setTraceFile("");
    clearProperties();
}

}  // namespace lm::platform
