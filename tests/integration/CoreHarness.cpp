#include "CoreHarness.h"

#include <cutils/properties.h>
#include <lm/HintIds.h>

namespace lm::test {

namespace {
constexpr uint32_t kUnusedHint =
    lm::VENDOR_HINT_PKG_UNINSTALL;  // no test configuration listens to it
}  // namespace

void CoreTest::SetUp() {
    LmTest::SetUp();
    mRoot->makeDirs("vendor/etc/lm");
}

void CoreTest::writeConfig(const std::string& file, const std::string& xml) {
    mRoot->writeFile("vendor/etc/lm/" + file, xml);
}

void CoreTest::writeFeature(const std::string& file, const FeatureXml& config) {
    writeConfig(file, config.str());
}

void CoreTest::writeBattery(const std::string& status, const std::string& capacity) {
    mRoot->writeFile("sys/class/power_supply/battery/status", status + "\n");
    mRoot->writeFile("sys/class/power_supply/battery/capacity", capacity + "\n");
}

void CoreTest::startModule(bool withDataDirectory) {
    if (withDataDirectory) {
        mRoot->makeDirs("data/vendor/lm");
    }
    property_set("vendor.post_boot.parsed", "1");
    mModule = loadModule(LM_MODULE_PATH);
    mModule.init();
}

bool CoreTest::waitReady() {
    // A fresh hint is submitted on each poll until one is accepted.
    return waitUntil([this] {
        Hint unused;
        unused.id = kUnusedHint;
        return submit(unused) == 0;
    });
}

int CoreTest::submit(const Hint& hint) {
    norv_msg_t msg = hostMessage(hint);
    return mModule.submitRequest(&msg);
}

}  // namespace lm::test
