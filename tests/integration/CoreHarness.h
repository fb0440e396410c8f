// A host for the core's integration tests: writes feature configurations into the test's root,
// loads the real module with dlopen, starts it and submits hints. The core loads the test plug-ins
// (libprobefeature.so, libmeters.so) from the loader's path, which the test program's environment
// sets; what they do is recorded through the test probe (tests/plugins/probe/TestProbe.h).
#pragma once

#include <string>

#include "FeatureXml.h"
#include "LmTestEnv.h"
#include "ModuleHost.h"
#include "NorvMsg.h"

namespace lm::test {

class CoreTest : public LmTest {
  protected:
    void SetUp() override;

    // Writes /vendor/etc/lm/<file> under the root.
    void writeConfig(const std::string& file, const std::string& xml);
    void writeFeature(const std::string& file, const FeatureXml& config);
    void writeBattery(const std::string& status, const std::string& capacity);

    // Loads and creates the module with the boot property set; the data directory exists unless
    // `withDataDirectory` is false.
    void startModule(bool withDataDirectory = true);
    // Waits until the module accepts hints (it answers 0 for a hint nobody listens to).
    bool waitReady();

    int submit(const Hint& hint);

    ModuleEntryPoints mModule;
};

}  // namespace lm::test
