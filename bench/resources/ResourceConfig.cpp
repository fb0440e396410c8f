/*
 * Turns in-memory feature settings into XML configuration files and brings a benchmark host up on
 * them. The text builder has no side effects: it streams fixed sections around the caller's
 * settings, meters and triggers. The start-up function writes one such text per configuration,
 * loads the plug-in, starts the host and waits for the thread count to settle, stopping at the
 * first step that fails.
 */
#include "ResourceConfig.h"

#include <dlfcn.h>

#include <cstdio>
#include <sstream>

#include "BenchHost.h"
#include "ProcessStats.h"

namespace lm::bench {
namespace {

// Indexed by the meter loop below, whose bound of 4 must stay equal to the number of names here.
const char* const kMeterNames[] = {"BenchMeterA", "BenchMeterB", "BenchMeterC", "BenchMeterD"};

}  // namespace

std::string resourceFeatureXml(const ResourceConfig& config) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        << "<!-- Res" << config.index << ": a benchmark feature with " << config.meters
        << " meters. -->\n"
        << "<Feature>\n"
        << "  <Name>Res" << config.index << "</Name>\n"
        << "  <Libname>" << kResourceLibrary << "</Libname>\n"
        << "  <Configs>\n"
        << "    <Enable>1</Enable>\n"
        << "    <HeavyLatencyMs>500</HeavyLatencyMs>\n";
    // Keys become element names and values are inserted without escaping, so both must already be
    // valid XML. The map yields them sorted by key, which keeps the text the same for equal
    // settings.
    for (const auto& [key, value] : config.settings) {
        xml << "    <" << key << ">" << value << "</" << key << ">\n";
    }
    xml << "  </Configs>\n"
        << "  <Configs target=\"lowend\">\n"
        << "    <HeavyLatencyMs>900</HeavyLatencyMs>\n"
        << "  </Configs>\n";
    if (config.meters > 0) {
        xml << "  <Meters>\n    <SamplesRequired>3</SamplesRequired>\n";
        // With meters = 3 this writes BenchMeterA to BenchMeterC; only the first trigger of
        // BenchMeterA is primary. A count above 4 stops at the last name.
        for (int m = 0; m < config.meters && m < 4; ++m) {
            xml << "    <Meter>\n"
                << "      <Name>" << kMeterNames[m] << "</Name>\n"
                << "      <Triggers>\n"
                << "        <Trigger><AsyncId>VENDOR_HINT_ACTIVITY_START</AsyncId>"
                << "<Primary>" << (m == 0 ? "true" : "false") << "</Primary></Trigger>\n"
                << "        <Trigger><AsyncId>VENDOR_HINT_FIRST_DRAW</AsyncId>"
                << "<Primary>false</Primary></Trigger>\n"
                << "      </Triggers>\n"
                << "      <Fields><Field>latencyMs</Field><Field>app</Field></Fields>\n"
                << "      <Configs>\n"
                << "        <LaunchHint>0x1001</LaunchHint>\n"
                << "        <DrawHint>0x1042</DrawHint>\n"
                << "      </Configs>\n"
                << "      <Samples>1</Samples>\n"
                << "    </Meter>\n";
        }
        xml << "  </Meters>\n";
    }
    xml << "  <IgnoredApps>\n"
        << "    <App>com.android.systemui</App>\n"
        << "  </IgnoredApps>\n"
        << "  <IgnoredApps target=\"lowend\">\n"
        << "    <App>com.android.launcher3</App>\n"
        << "  </IgnoredApps>\n"
        << "  <Profiles>\n"
        << "    <Profile>\n"
        << "      <Light>1,2</Light>\n"
        << "      <Heavy>3,4</Heavy>\n"
        << "    </Profile>\n"
        << "  </Profiles>\n"
        << "  <Triggers>\n";
    // An empty hint list still leaves an empty Triggers element.
    for (const std::string& hint : config.hints) {
        xml << "    <Trigger><AsyncId>" << hint << "</AsyncId></Trigger>\n";
    }
    xml << "  </Triggers>\n"
        << "</Feature>\n";
    return xml.str();
}

bool startResourceModule(BenchHost& host, const std::vector<ResourceConfig>& configs) {
    for (const ResourceConfig& config : configs) {
        // The index gives both the path and the feature name, so it must be unique within the list
        // and within 0 to 63, the names the plug-in registers.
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
        // The host has already been started here and is left so for the caller, unlike after a
        // failed dlopen.
        return false;
    }
    return true;
}

}  // namespace lm::bench
