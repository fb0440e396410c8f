// The detailed trace of "vendor.debug.lm.trace_detail": a slice around each plug-in hook, named
// with the hint id and application where the hook has them, in a trace file that names its
// threads. Each test is a process of its own, since the module reads the switch once.
#include <lm/HintIds.h>
#include <lm_host_platform.h>

#include <cutils/properties.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CoreHarness.h"
#include "PlatformTestSupport.h"
#include "probe/TestProbe.h"

namespace lm::test {
namespace {

using platform::TraceEvent;
using platform::TracePhase;

class CoreTraceDetailTest : public CoreTest {
  protected:
    // Starts the module with one feature, traced to a file, and delivers one launch to it.
    void runLaunch(bool detail, std::map<std::string, std::string> configs = {}) {
        mCapture.emplace();  // after SetUp, which resets the platform
        mFile = root() + "/trace.json";
        ASSERT_TRUE(platform::setTraceFile(mFile));
        platform::setEnabledTraceTags(1);  // tag 1
        property_set("vendor.debug.trace.perf", "1");
        if (detail) {
            property_set("vendor.debug.lm.trace_detail", "true");
        }
        writeFeature("a.xml",
                     {"ProbeA", "libprobefeature.so", {"VENDOR_HINT_ACTIVITY_START"}, configs, ""});
        startModule();
        ASSERT_TRUE(waitReady()) << mLog->dump();
        Hint launch;
        launch.id = lm::VENDOR_HINT_ACTIVITY_START;
        launch.text = "com.example.mail";
        ASSERT_EQ(submit(launch), 0);
        ASSERT_TRUE(probe::waitForCount("run ProbeA ", 1));
        // The hand-off's section has ended, and with it the dispatch of the launch.
        ASSERT_TRUE(waitUntil([this] {
            for (const TraceEvent& event : events()) {
                if (event.phase == TracePhase::kAsyncEnd &&
                    event.name == "LM-storeAsync() ProbeA") {
                    return true;
                }
            }
            return false;
        }));
    }

    std::vector<TraceEvent> events() const { return mCapture->events(); }

    // The thread of the first begun slice named `name`, or -1.
    int64_t beginOf(const std::string& name) const {
        for (const TraceEvent& event : events()) {
            if (event.phase == TracePhase::kBegin && event.name == name) {
                return event.threadId;
            }
        }
        return -1;
    }

    // Whether an event named `name` (or starting with it, when `prefix`) marks a moment: an
    // instant, or a slice where the platform has no instant events.
    bool marked(const std::string& name, bool prefix = false) const {
        for (const TraceEvent& event : events()) {
            if ((event.phase == TracePhase::kInstant || event.phase == TracePhase::kBegin) &&
                (prefix ? event.name.rfind(name, 0) == 0 : event.name == name)) {
                return true;
            }
        }
        return false;
    }

    bool counted(const std::string& track) const {
        for (const TraceEvent& event : events()) {
            if (event.phase == TracePhase::kCounter && event.name == track) {
                return true;
            }
        }
        return false;
    }

    std::vector<TraceEvent> endsOn(int64_t thread) const {
        std::vector<TraceEvent> ends;
        for (const TraceEvent& event : events()) {
            if (event.phase == TracePhase::kEnd && event.threadId == thread) {
                ends.push_back(event);
            }
        }
        return ends;
    }

    static constexpr char kRunAsyncSlice[] = "runAsync ProbeA 0x1001 com.example.mail";

    std::optional<TraceCapture> mCapture;
    std::string mFile;
};

TEST_F(CoreTraceDetailTest, SwitchedOnEachHookIsASliceNamedWithHintAndApplication) {
    ASSERT_NO_FATAL_FAILURE(runLaunch(true));
    EXPECT_NE(beginOf("constructor ProbeA"), -1);
    const int64_t delivery = beginOf(kRunAsyncSlice);
    ASSERT_NE(delivery, -1);
    // The slice ends after runAsync has returned.
    ASSERT_TRUE(waitUntil([&] { return !endsOn(delivery).empty(); }));

    // Slices pair up on each thread, and the file holds what the sink saw, with each writer named.
    std::vector<TraceEvent> seen = events();
    std::map<int64_t, int> depth;
    for (const TraceEvent& event : seen) {
        if (event.phase == TracePhase::kBegin) {
            ++depth[event.threadId];
        } else if (event.phase == TracePhase::kEnd) {
            EXPECT_GT(depth[event.threadId]--, 0) << "an end without a begin on " << event.threadId;
        }
    }
    platform::setTraceFile("");  // the module's later events stay out of the file
    expectTraceFile(mFile, seen);
    EXPECT_EQ(traceThreadNames(mFile)[delivery], "adt_ProbeA");
}

TEST_F(CoreTraceDetailTest, SwitchedOnStateWritesExceptionsAndQueueDepthsAreMarked) {
    ASSERT_NO_FATAL_FAILURE(runLaunch(true, {{"WriteState", "2"}, {"Throw", "std"}}));
    ASSERT_TRUE(
        waitUntil([this] { return marked("ProbeA: runAsync threw: probe runAsync failed"); }));
    EXPECT_TRUE(marked("ProbeA: state 2 of com.example.mail ", true));
    EXPECT_TRUE(counted("LMTriggerQ depth"));
    EXPECT_TRUE(counted("adt_ProbeA depth"));
    platform::setTraceFile("");
    expectValidTraceFile(mFile);
}

TEST_F(CoreTraceDetailTest, SwitchedOffNoDetailIsWrittenAndTheSectionsRemain) {
    ASSERT_NO_FATAL_FAILURE(runLaunch(false));
    std::vector<TraceEvent> seen = events();
    for (const TraceEvent& event : seen) {
        EXPECT_TRUE(event.phase == TracePhase::kAsyncBegin || event.phase == TracePhase::kAsyncEnd)
            << static_cast<char>(event.phase) << " " << event.name;
    }
    EXPECT_GE(seen.size(), 4u);  // "LM-Core Init" and "LM-storeAsync() ProbeA", begun and ended
    platform::setTraceFile("");
    expectTraceFile(mFile, seen);
}

}  // namespace
}  // namespace lm::test
