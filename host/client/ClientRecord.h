// What the substitute client library recorded: one entry per call of an hx_ function, so that a
// plug-in's use of the host's client functions is visible. For lmhost and tests.
#pragma once

#include <string>
#include <vector>

namespace lm::host {

struct ClientCall {
    std::string function;   // "hx_signal", ...
    std::string arguments;  // the arguments as the function received them, comma-separated
    int result;
};

// Every call so far, in order. Thread-safe.
__attribute__((visibility("default"))) std::vector<ClientCall> clientCalls();

}  // namespace lm::host
