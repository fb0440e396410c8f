#include "CoreHarness.h"

#include <cutils/properties.h>

#include <cstring>
#include <sstream>

namespace lm::test {

namespace {
constexpr uint32_t kUnusedHint = 0x10A4;  // no test configuration listens to it
}  // namespace

std::string featureXml(const ProbeConfig& config) {
    std::ostringstream xml;
    xml << "<Feature>\n  <Name>" << config.name << "</Name>\n  <Libname>" << config.library
        << "</Libname>\n";
    if (!config.dependsOn.empty()) {
        xml << "  <DependsOn>" << config.dependsOn << "</DependsOn>\n";
    }
    xml << "  <Configs>";
    for (const auto& [key, value] : config.configs) {
        xml << "<" << key << ">" << value << "</" << key << ">";
    }
    xml << "</Configs>\n  <Triggers>\n";
    for (const auto& trigger : config.triggers) {
        xml << "    <Trigger><AsyncId>" << trigger << "</AsyncId></Trigger>\n";
    }
    xml << "  </Triggers>\n</Feature>\n";
    return xml.str();
}

norv_msg_t hostMessage(const Hint& hint) {
    norv_msg_t msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.size = norv_msg_t::kSize;
    msg.asyncId = hint.id;
    msg.asyncType = hint.type;
    std::strncpy(msg.text, hint.text.c_str(), sizeof(msg.text) - 1);
    msg.param1 = hint.params[0];
    msg.param2 = hint.params[1];
    msg.param3 = hint.params[2];
    msg.param4 = hint.params[3];
    msg.param5 = hint.params[4];
    msg.param6 = hint.params[5];
    msg.param7 = static_cast<uint16_t>(hint.params[6]);
    msg.numArgs = static_cast<uint16_t>(hint.args.size());
    for (size_t i = 0; i < hint.args.size() && i < norv_msg_t::kMaxArgs; ++i) {
        msg.args[i] = hint.args[i];
    }
    return msg;
}

void CoreTest::SetUp() {
    LmTest::SetUp();
    mRoot->makeDirs("vendor/etc/lm");
}

void CoreTest::writeConfig(const std::string& file, const std::string& xml) {
    mRoot->writeFile("vendor/etc/lm/" + file, xml);
}

void CoreTest::writeFeature(const std::string& file, const ProbeConfig& config) {
    writeConfig(file, featureXml(config));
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
