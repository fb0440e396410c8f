// What the test plug-ins did, for the test that loaded them: an ordered list of event lines, and
// named gates that hold a plug-in call until the test opens them. Shared by the test program and
// every test plug-in (one instance per process). Every event also goes, one line each, to the file
// named by LM_PROBE_FILE, for tests that run the module in a child process.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#define LM_PROBE_EXPORT __attribute__((visibility("default")))

namespace lm::probe {

LM_PROBE_EXPORT void record(const std::string& event);
LM_PROBE_EXPORT std::vector<std::string> events();
// Events that begin with `prefix`.
LM_PROBE_EXPORT std::vector<std::string> eventsStartingWith(const std::string& prefix);
// Waits until `condition` holds for the events, up to `deadline`.
LM_PROBE_EXPORT bool waitFor(const std::function<bool(const std::vector<std::string>&)>& condition,
                             std::chrono::milliseconds deadline = std::chrono::seconds(20));
// Waits until at least `n` events begin with `prefix`.
LM_PROBE_EXPORT bool waitForCount(const std::string& prefix, size_t n,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Blocks the caller until `gate` is opened (at once when it already is).
LM_PROBE_EXPORT void passGate(const std::string& gate);
LM_PROBE_EXPORT void openGate(const std::string& gate);

}  // namespace lm::probe
