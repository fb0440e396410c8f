// Hints from the host reach the features registered for them, on the features' own threads.
#include <lm/HintIds.h>
#include <lm_host_platform.h>

#include <cutils/properties.h>
#include <algorithm>

#include "CoreHarness.h"
#include "probe/TestProbe.h"

namespace lm::test {
namespace {

class CoreDeliveryTest : public CoreTest {};

// The space after the name keeps a longer name with the same beginning from matching.
std::vector<std::string> runsOf(const std::string& feature) {
    return probe::eventsStartingWith("run " + feature + " ");
}

TEST_F(CoreDeliveryTest, AHintReachesEveryFeatureRegisteredForItWithEveryField) {
    FeatureXml a{"ProbeA", "libprobefeature.so", {"VENDOR_HINT_ACTIVITY_START"}, {}, ""};
    FeatureXml b{"ProbeB",
                 "libprobefeature.so",
                 {"VENDOR_HINT_ACTIVITY_START", "VENDOR_HINT_FIRST_DRAW"},
                 {},
                 ""};
    FeatureXml c{"ProbeC", "libprobefeature.so", {"VENDOR_HINT_FIRST_DRAW"}, {}, ""};
    writeFeature("a.xml", a);
    writeFeature("b.xml", b);
    writeFeature("c.xml", c);
    std::vector<platform::TraceEvent> trace;
    std::mutex traceMutex;
    platform::setTraceSink([&](const platform::TraceEvent& event) {
        std::lock_guard<std::mutex> lock(traceMutex);
        trace.push_back(event);
    });
    platform::setEnabledTraceTags(1);
    property_set("vendor.debug.trace.perf", "1");
    startModule();
    ASSERT_TRUE(waitReady()) << mLog->dump();

    Hint launch;
    launch.id = lm::VENDOR_HINT_ACTIVITY_START;
    launch.type = 3;
    launch.text = "com.example.mail";
    for (int i = 0; i < 7; ++i) {
        launch.params[i] = 11 + i;
    }
    launch.args = {7, 8, 9};
    EXPECT_EQ(submit(launch), 0);
    Hint nobody;
    nobody.id = lm::VENDOR_HINT_ACTIVITY_STOP;  // registered by no feature
    EXPECT_EQ(submit(nobody), 0);
    Hint draw;
    draw.id = lm::VENDOR_HINT_FIRST_DRAW;
    draw.text = "com.example.mail";
    EXPECT_EQ(submit(draw), 0);

    ASSERT_TRUE(probe::waitForCount("run ProbeA ", 1));
    ASSERT_TRUE(probe::waitForCount("run ProbeB ", 2));
    ASSERT_TRUE(probe::waitForCount("run ProbeC ", 1));
    std::vector<std::string> a1 = runsOf("ProbeA");
    std::vector<std::string> b1 = runsOf("ProbeB");
    ASSERT_EQ(a1.size(), 1u);
    ASSERT_EQ(b1.size(), 2u);
    // Both got equal copies. The host's limit is 32 arguments: three values, then 29 zeros.
    std::string zeros;
    for (int i = 0; i < 29; ++i) {
        zeros += ",0";
    }
    EXPECT_EQ(a1[0],
              "run ProbeA id=0x1001 type=3 text=com.example.mail p1=11 p2=12 p3=13 p4=14 p5=15 "
              "p6=16 p7=17 size=112 numArgs=3 args=7,8,9" +
                  zeros + " stamped=1");
    EXPECT_EQ(a1[0].substr(std::string("run ProbeA").size()),
              b1[0].substr(std::string("run ProbeB").size()));
    EXPECT_EQ(b1[1].rfind("run ProbeB id=0x1042 ", 0), 0u) << b1[1];
    EXPECT_EQ(runsOf("ProbeC")[0].rfind("run ProbeC id=0x1042 ", 0), 0u);
    // Nobody received the unregistered id.
    for (const auto& event : probe::events()) {
        EXPECT_EQ(event.find("id=0x1002"), std::string::npos) << event;
    }

    // Hand-offs follow creation order, each in its own trace section.
    std::vector<std::string> created;
    for (const auto& event : probe::eventsStartingWith("create ")) {
        created.push_back(event.substr(7));
    }
    std::vector<std::string> launchHandOffs;
    {
        std::lock_guard<std::mutex> lock(traceMutex);
        for (const auto& event : trace) {
            if (event.phase == platform::TracePhase::kAsyncBegin &&
                event.name.rfind("LM-storeAsync() ", 0) == 0 && launchHandOffs.size() < 2) {
                launchHandOffs.push_back(event.name.substr(16));
            }
        }
    }
    std::vector<std::string> launchListeners;
    for (const auto& name : created) {
        if (name != "ProbeC") {
            launchListeners.push_back(name);
        }
    }
    EXPECT_EQ(launchHandOffs, launchListeners);
    platform::setTraceSink({});
}

}  // namespace
}  // namespace lm::test
