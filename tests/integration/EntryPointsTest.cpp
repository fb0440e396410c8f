#include <dlfcn.h>
#include <lm/HintIds.h>

#include <cstring>

#include <cutils/properties.h>

#include "LmTestEnv.h"
#include "ModuleHost.h"
#include "NorvMsg.h"
#include "Subprocess.h"

namespace {

class EntryPointsTest : public lm::test::LmTest {
  protected:
    void SetUp() override {
        LmTest::SetUp();
        mModule = lm::test::loadModule(LM_MODULE_PATH);
    }

    lm::test::ModuleEntryPoints mModule;
};

TEST_F(EntryPointsTest, ExportsOnlyTheEntryPointsUnderPlainNames) {
    // RTLD_NOLOAD yields a handle only if the module is already loaded, so the lookups examine the
    // image that SetUp opened. The reference gained here is the one dlclose gives back; the one
    // held by loadModule stays.
    void* handle = dlopen(LM_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN14LearningModule11getInstanceEv"), nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN14LearningModule7triggerER19AsyncTriggerPayload"), nullptr);
    dlclose(handle);
}

TEST_F(EntryPointsTest, NullMessageIsRefusedWithoutCreatingTheModule) {
    size_t threads = lm::test::threadNames().size();
    EXPECT_EQ(mModule.submitRequest(nullptr), -1);
    EXPECT_EQ(lm::test::threadNames().size(), threads);
    EXPECT_TRUE(mLog->records().empty()) << mLog->dump();
}

TEST_F(EntryPointsTest, RequestsWhileStartUpWaitsGetMinusOneAndExitChangesNothing) {
    // Counted, not named: the core thread takes its name only once the boot property is set.
    // Sanitizer runtimes may add a thread of their own, hence the lower bounds.
    size_t threads = lm::test::threadNames().size();
    EXPECT_EQ(mModule.init(), 0);
    EXPECT_EQ(mModule.init(), 0);
    ASSERT_TRUE(lm::test::waitUntil([&] { return lm::test::threadNames().size() > threads; }));

    norv_msg_t hint = lm::test::hostMessage(lm::VENDOR_HINT_ACTIVITY_START);
    norv_msg_t feedback = lm::test::hostMessage(lm::kFeedbackFirst);
    EXPECT_EQ(mModule.submitRequest(&hint), -1);
    EXPECT_EQ(mModule.submitRequest(&feedback), -1);
    mModule.syncRequestExt(lm::kFeedbackPreferredAppsFirst, nullptr);
    mModule.exit();
    EXPECT_GT(lm::test::threadNames().size(), threads);
}

TEST_F(EntryPointsTest, IncompatibleMessageIsLoggedAndRefused) {
    norv_msg_t msg = lm::test::hostMessage(lm::VENDOR_HINT_ACTIVITY_START);
    msg.size = 673;
    EXPECT_EQ(mModule.submitRequest(&msg), -1);
    EXPECT_EQ(mLog->count("AsyncData: ", "AsyncTriggerPayload",
                          "norv_msg_t is not compatible. Hence, Discarding Request."),
              1);
}

TEST_F(EntryPointsTest, StartUpNamesTheCoreThreadTracesAndLoadsTheHostInterface) {
    std::vector<lm::platform::TraceEvent> events;
    std::mutex eventsMutex;
    // The module's threads call the sink while the test runs, hence the lock around the vector.
    lm::platform::setTraceSink([&](const lm::platform::TraceEvent& event) {
        std::lock_guard<std::mutex> lock(eventsMutex);
        events.push_back(event);
    });
    // Set before init, so that the first slice of start-up is already traced.
    lm::platform::setEnabledTraceTags(1);
    property_set("vendor.debug.trace.perf", "true");
    property_set("vendor.post_boot.parsed", "1");

    mModule.init();
    // This program has no host libraries loaded, so the loader reports the missing one.
    const std::string missingHost =
        "DynamicLoading Failed to (dl)open libmovra-perfd.so libmovra-perfd.so: cannot open "
        "shared object file: No such file or directory\n";
    ASSERT_TRUE(mLog->waitFor("DYNAMIC-LOADER", "DynamicLoading", missingHost)) << mLog->dump();
    EXPECT_EQ(mLog->threadOf("DYNAMIC-LOADER", "DynamicLoading", missingHost), "lmCoreThread");
    // The sink refers to locals of this test and the core thread lives on, so it is removed before
    // the events are read without the lock.
    lm::platform::setTraceSink({});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].phase, lm::platform::TracePhase::kAsyncBegin);
    EXPECT_EQ(events[0].name, "LM-Core Init");
    EXPECT_EQ(events[0].cookie, 0);
}

TEST_F(EntryPointsTest, ProcessExitsPromptlyWhileStartUpWaitsForTheBootProperty) {
    // The probe gives up on its core thread after 20 s with exit code 3, so the longer limit of 30
    // s keeps that case apart from a hang at exit.
    auto result =
        lm::test::runProcess({LM_EXIT_PROBE, LM_MODULE_PATH}, {}, std::chrono::seconds(30));
    EXPECT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "core thread running\n") << result.err;
}

}  // namespace
