// What the substitute glue recorded: one entry per HintBridge construction. For lmhost and tests.
#pragma once

#include <string>
#include <vector>

namespace lm::host {

struct HintRegistration {
    std::string library;
    std::vector<int> ids;
};

// Every registration so far, in order. Thread-safe.
__attribute__((visibility("default"))) std::vector<HintRegistration> hintRegistrations();

}  // namespace lm::host
