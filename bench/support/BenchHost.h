// A host for the benchmark programs: loads the real liblearningmodule.so with dlopen as a host
// does, with the benchmark plug-ins (bench/plugins) and the feature configurations the program
// writes, in a fresh root of its own.
//
//   lm::bench::BenchHost host;                  // fresh LM_ROOT; the module's log goes to
//                                               // <root>/lm.log unless LM_LOG_FILE is set
//   lm::test::FeatureXml feature = lm::bench::benchFeature("Bench0");  // tests/support
//   feature.triggers = {"VENDOR_HINT_TAP_EVENT"};
//   feature.configs["Slot"] = "0";              // runAsync records into probe slot 0
//   host.writeFeature("bench0.xml", feature);
//   if (!host.start()) return 1;                // load, boot property, wait until ready
//   norv_msg_t msg = lm::bench::hostMessage(lm::bench::hintId("VENDOR_HINT_TAP_EVENT"));
//   host.submit(msg);                           // perfmodule_submit_request
//   lm::bench::probe::waitCount(0, 1);          // bench/plugins/probe/BenchProbe.h
//
// start() is also available in its three steps (load, setBootProperty, waitReady) for programs
// that time start-up. The module is a process singleton: one BenchHost per process, started
// once. The root is removed at process exit, after the module has shut down.
#pragma once

#include <lm/HintIds.h>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "FeatureXml.h"
#include "NorvMsg.h"

namespace lm::bench {

// The plug-in library of the benchmark features.
inline constexpr char kBenchLibrary[] = "libbenchfeature.so";

// A feature of libbenchfeature.so named `name` (one that the library registers), with no triggers,
// settings or meters yet.
inline lm::test::FeatureXml benchFeature(const std::string& name) {
    return {name, kBenchLibrary};
}

// The hint id of a hint name of the module's table; throws std::invalid_argument when unknown.
uint32_t hintId(const std::string& name);

// A zeroed 672-byte host message with these fields.
norv_msg_t hostMessage(uint32_t id, int32_t type = 0, const char* text = "com.example.bench.app");

// A hint that no benchmark configuration listens to; the module answers 0 once it is ready.
constexpr uint32_t kUnusedHint = lm::VENDOR_HINT_PKG_UNINSTALL;

class BenchHost {
  public:
    BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    const std::string& root() const { return mRoot; }
    // The directory of the benchmark plug-ins (LM_BENCH_PLUGIN_DIR overrides the built one).
    static std::string pluginDir();
    static std::string modulePath();

    // Writes a file under the root, creating its directories; `relative` has no leading '/'.
    void writeFile(const std::string& relative, const std::string& text) const;
    // Writes /vendor/etc/lm/<file>.
    void writeFeature(const std::string& file, const lm::test::FeatureXml& feature) const;

    // load(), setBootProperty(), waitReady(); false (with a line on stderr) on failure.
    bool start(std::chrono::seconds timeout = std::chrono::seconds(30));
    // Opens the plug-ins (so that the module finds them by their names), opens the module and
    // calls perfmodule_init. The core thread then waits for the boot property.
    bool load();
    void setBootProperty();
    // Waits until the module accepts hints.
    bool waitReady(std::chrono::seconds timeout = std::chrono::seconds(30));

    int submit(norv_msg_t& msg) const { return mSubmitRequest(&msg); }
    void syncRequest(int id, void* data) const { mSyncRequestExt(id, data); }
    int (*submitRequest() const)(norv_msg_t*) { return mSubmitRequest; }

  private:
    std::string mRoot;
    int (*mInit)() = nullptr;
    int (*mSubmitRequest)(norv_msg_t*) = nullptr;
    void (*mSyncRequestExt)(int, void*) = nullptr;
};

}  // namespace lm::bench
