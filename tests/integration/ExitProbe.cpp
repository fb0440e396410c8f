// A minimal host: loads the module, creates it, waits until its core thread runs, and returns from
// main, so that the module's shutdown runs while start-up still waits for the boot property.
#include <chrono>
#include <cstdio>
#include <thread>

#include "ModuleHost.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    lm::test::ModuleEntryPoints module = lm::test::loadModule(argv[1]);
    size_t before = lm::test::threadNames().size();
    module.init();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lm::test::threadNames().size() <= before) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "core thread did not start\n");
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("core thread running\n");
    return 0;
}
