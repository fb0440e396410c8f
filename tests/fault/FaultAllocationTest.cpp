// Every non-throwing allocation of a module run fails in turn, one per run: the feedback instance,
// the registry maps, the plug-in factories, the state database, the meta meter's managers, the
// meter helpers, thread helpers and meter frameworks, and the rows of the state store. Each run
// ends cleanly, and whatever the failed allocation did not concern keeps working.
#include <set>

#include "CoreHarness.h"
#include "FaultRun.h"

namespace lm::test {
namespace {

const std::string kMeteredProbe =
    FeatureXml{"ProbeA",
               "libprobefeature.so",
               {"VENDOR_HINT_ACTIVITY_START", "VENDOR_HINT_FIRST_DRAW"},
               {{"Meters", "1"}, {"WriteState", "1"}},
               "",
               {{"MeterA", {{"VENDOR_HINT_ACTIVITY_START"}}},
                {"MeterB", {{"VENDOR_HINT_FIRST_DRAW", false}}}}}
        .str();

FaultRun runFailing(long n) {
    FeatureXml classifier{"AppClassifier",
                          "libprobefeature.so",
                          {"VENDOR_HINT_ACTIVITY_START"},
                          {{"Answer", "5"}},
                          ""};
    FaultSetup setup;
    setup.host = LM_FAULT_ALLOCATION_HOST;
    setup.configs = {{"a.xml", kMeteredProbe}, {"b.xml", classifier.str()}};
    setup.libraries = standardLibraries();
    setup.steps = {"fail-nothrow:" + std::to_string(n), "init", "boot", "ready",
                   "hint:0x1001:-1:com.example.mail", "hint:0x1042:-1:com.example.mail",
                   // The rows of the state store are made on the delivery thread: counted too.
                   "wait:2:2000:state ProbeA ", "feedback:0x1601:com.example.mail"};
    return runFaultHost(setup);
}

long nothrowCount(const FaultRun& run) {
    for (const auto& line : run.out) {
        if (line.rfind("nothrow ", 0) == 0) {
            return std::stol(line.substr(8));
        }
    }
    return -1;
}

TEST(FaultAllocationTest, EachFailedNothrowAllocationCostsOnlyWhatItWasFor) {
    FaultRun normal = runFailing(-1);
    ASSERT_TRUE(normal.exitedCleanly()) << normal.dump();
    ASSERT_TRUE(normal.printed("ready")) << normal.dump();
    ASSERT_TRUE(normal.printed("answer 0x1601 5")) << normal.dump();
    ASSERT_EQ(normal.countEvents("run ProbeA "), 2) << normal.dump();
    const long total = nothrowCount(normal);
    ASSERT_GT(total, 10) << normal.dump();

    std::set<std::string> messages;  // what the failures were reported as
    for (long n = 0; n < total; ++n) {
        SCOPED_TRACE("non-throwing allocation " + std::to_string(n) + " of " +
                     std::to_string(total));
        FaultRun run = runFailing(n);
        ASSERT_TRUE(run.exitedCleanly()) << run.dump();
        // Every feature that was made was destroyed again.
        for (const char* name : {"ProbeA", "AppClassifier"}) {
            const std::string feature = name;
            EXPECT_EQ(run.countEvents("create " + feature), run.countEvents("destroy " + feature))
                << run.dump();
        }
        if (!run.printed("ready")) {
            continue;  // start-up ended with its message: what was lost is the whole module
        }
        const bool feedbackLost =
            run.count("FeedbackAPI", "getInstance", "DuvuzOzoduzAction::getInstance failure") == 1;
        if (run.countEvents("create AppClassifier") == 1 && !feedbackLost) {
            EXPECT_TRUE(run.printed("answer 0x1601 5")) << run.dump();
        }
        if (run.countEvents("create ProbeA") == 1) {
            // Delivery does not depend on the meters: both hints arrived.
            EXPECT_EQ(run.countEvents("run ProbeA "), 2) << run.dump();
            // The first hint's state is stored unless the store or its row could not be made.
            const bool noStore =
                run.countPrefix("FeatureState", "writeState", "ProbeA: Fatal: StateDb is NULL") > 0;
            bool noRow = false;
            for (const auto& line : run.log) {
                noRow = noRow || line.find("new operator failure") != std::string::npos;
            }
            if (!noStore && !noRow) {
                EXPECT_EQ(run.countEvents("state ProbeA com.example.mail 1 -> 0"), 1) << run.dump();
            }
        }
        for (const auto& line : run.log) {
            messages.insert(line.substr(0, line.find("() ")));
        }
    }
    // The sweep reached each kind of allocation and saw its failure reported.
    for (const char* reported : {"FeedbackAPI: getInstance", "Registry: add", "MeterRegistry: add",
                                 "FeatureState: readState", "MetaMeter: handleAsync",
                                 "MetaMeter: createMeterHelper", "E ANDR-PERF: LMDB: getRow"}) {
        EXPECT_EQ(messages.count(reported), 1u)
            << reported << " in " << ::testing::PrintToString(messages);
    }
}

}  // namespace
}  // namespace lm::test
