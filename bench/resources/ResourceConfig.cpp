/*
 * Turns each benchmark configuration into a feature XML file in the host's root, then brings up
 * the module that runs those features. Text is built in memory from fixed defaults, the caller's
 * settings and up to four meters, and written out before the host starts. A failed step ends the
 * start-up with false.
 */
#include "ResourceConfig.h"

#include <dlfcn.h>
#include <lm/HintIds.h>

#include <cstdio>
#include <string>
#include <utility>

#include "BenchHost.h"
#include "FeatureXml.h"
#include "ProcessStats.h"

namespace lm::bench {
namespace {

// Indexed by meter number in resourceFeatureXml, whose loop bound of 4 must match this array's
// length.
const char* const kMeterNames[] = {"BenchMeterA", "BenchMeterB", "BenchMeterC", "BenchMeterD"};

// "0x1001" and so on: how the meters' settings name a hint.
std::string hexId(uint32_t id) {
    // The longest result, "0xFFFFFFFF", takes 11 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(id));
    return text;
}

}  // namespace

std::string resourceFeatureXml(const ResourceConfig& config) {
    lm::test::FeatureXml xml{"Res" + std::to_string(config.index),
                             kResourceLibrary,
                             config.hints,
                             {{"Enable", "1"}, {"HeavyLatencyMs", "500"}}};
    // Applied after the defaults, so a caller's "HeavyLatencyMs" replaces the 500 above.
    for (const auto& [key, value] : config.settings) {
        xml.configs[key] = value;
    }
    for (int m = 0; m < config.meters && m < 4; ++m) {
        // Only the first meter gets true for the start hint: with two meters, BenchMeterA has true
        // and BenchMeterB false.
        lm::test::MeterXml meter(
            kMeterNames[m],
            {{"VENDOR_HINT_ACTIVITY_START", m == 0}, {"VENDOR_HINT_FIRST_DRAW", false}},
            {{"LaunchHint", hexId(lm::VENDOR_HINT_ACTIVITY_START)},
             {"DrawHint", hexId(lm::VENDOR_HINT_FIRST_DRAW)}});
        meter.fields = {"latencyMs", "app"};
        meter.samples = 1;
        xml.meters.push_back(std::move(meter));
    }
    xml.samplesRequired = 3;
    xml.extra =
        "  <Configs target=\"lowend\">\n"
        "    <HeavyLatencyMs>900</HeavyLatencyMs>\n"
        "  </Configs>\n"
        "  <IgnoredApps>\n"
        "    <App>com.android.systemui</App>\n"
        "  </IgnoredApps>\n"
        "  <IgnoredApps target=\"lowend\">\n"
        "    <App>com.android.launcher3</App>\n"
        "  </IgnoredApps>\n"
        "  <Profiles>\n"
        "    <Profile>\n"
        "      <Light>1,2</Light>\n"
        "      <Heavy>3,4</Heavy>\n"
        "    </Profile>\n"
        "  </Profiles>\n";
    // An XML declaration must come before anything else, comments included.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- " + xml.name +
           ": a benchmark feature with " + std::to_string(config.meters) + " meters. -->\n" +
           xml.str();
}

// Indexes must be distinct, as each names both a file and a feature. The plug-in stays loaded, and
// RTLD_GLOBAL lets the benchmark find lmBenchExercised and lmBenchOpenGate through
// dlsym(RTLD_DEFAULT).
bool startResourceModule(BenchHost& host, const std::vector<ResourceConfig>& configs) {
    for (const ResourceConfig& config : configs) {
        host.writeFile("vendor/etc/lm/res" + std::to_string(config.index) + ".xml",
                       resourceFeatureXml(config));
    }
    // Opened first, so that the module's open by the bare name finds it.
    if (dlopen(LM_BENCH_RESOURCE_PLUGIN, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        std::fprintf(stderr, "bench: %s\n", dlerror());
        return false;
    }
    if (!host.start()) {
        return false;
    }
    // The features' threads start right after ready; every thread has blocked well before the
    // count has stood still for this long.
    if (!waitForSteadyThreads(300, 10000)) {
        std::fprintf(stderr, "bench: the module's threads did not settle\n");
        return false;
    }
    return true;
}

}  // namespace lm::bench
