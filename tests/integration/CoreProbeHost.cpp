// A minimal host for start-up and shutdown tests: loads the module (argv[1]) with the boot property
// set, waits until it is ready or its start-up has ended, submits the hints named on the command
// line (ids, one each), prints "ready" or "not ready", and returns from main so that the module's
// shutdown runs. The root, the log file and the probe file come from the environment.
#include <cutils/properties.h>

#include <cstdio>
#include <cstdlib>

#include "ModuleHost.h"
#include "NorvMsg.h"
#include "StartUpWatch.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE [HINT_ID...]\n", argv[0]);
        return 2;
    }
    property_set("vendor.post_boot.parsed", "1");
    lm::test::watchStartUp();
    lm::test::ModuleEntryPoints module = lm::test::loadModule(argv[1]);
    module.init();
    const bool ready = lm::test::waitUntilReady(module);
    for (int i = 2; i < argc; ++i) {
        norv_msg_t hint =
            lm::test::hostMessage(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)));
        module.submitRequest(&hint);
    }
    std::printf("%s\n", ready ? "ready" : "not ready");
    return 0;
}
