/*
 * Checks that constructing a HintBridge adds one record, with the library's name and its hint ids,
 * to a list shared by the whole process and read through hintRegistrations(). Records outlive the
 * bridges that made them, so both tests note the size first and look only at what was added after
 * it.
 */
#include <GlueRecord.h>
#include <HintBridge.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace lm::host {
namespace {

TEST(HintBridgeTest, RecordsEachRegistrationInOrder) {
    int ids[] = {0x1600, 0x1632, 0x1001};
    struct Case {
        const char* library;
        int* ids;
        int count;
        std::string expectedLibrary;
        std::vector<int> expectedIds;
    };
    // Odd input is still recorded, never dropped: a null library becomes an empty name, and null
    // ids or a count of 0 or -2 give an empty id list. A count of 2 takes the first two of the
    // three ids.
    const Case cases[] = {
        {"liblearningmodule.so", ids, 3, "liblearningmodule.so", {0x1600, 0x1632, 0x1001}},
        {"part.so", ids, 2, "part.so", {0x1600, 0x1632}},
        {nullptr, ids, 1, "", {0x1600}},
        {"no-ids.so", nullptr, 3, "no-ids.so", {}},
        {"zero.so", ids, 0, "zero.so", {}},
        {"negative.so", ids, -2, "negative.so", {}},
    };
    size_t before = hintRegistrations().size();
    for (const Case& c : cases) {
        HintBridge bridge(c.library, c.ids, c.count);
    }
    ids[0] = 0;  // the glue keeps copies, not the caller's array

    std::vector<HintRegistration> recorded = hintRegistrations();
    ASSERT_EQ(recorded.size(), before + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].expectedLibrary);
        EXPECT_EQ(recorded[before + i].library, cases[i].expectedLibrary);
        EXPECT_EQ(recorded[before + i].ids, cases[i].expectedIds);
    }
}

TEST(HintBridgeTest, ConcurrentRegistrationsAreAllKept) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    size_t before = hintRegistrations().size();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Unique across threads: t = 2 and i = 5 give 205, and the whole range is 0 to
                // 399.
                int id = t * kPerThread + i;
                HintBridge bridge("concurrent.so", &id, 1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::vector<HintRegistration> recorded = hintRegistrations();
    ASSERT_EQ(recorded.size(), before + static_cast<size_t>(kThreads * kPerThread));
    std::vector<bool> seen(static_cast<size_t>(kThreads * kPerThread), false);
    for (size_t i = before; i < recorded.size(); ++i) {
        ASSERT_EQ(recorded[i].ids.size(), 1u);
        // The ids index this vector directly. A lost id hidden by a duplicate would keep the size
        // right but leave a gap here.
        seen[recorded[i].ids[0]] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kThreads * kPerThread);
}

}  // namespace
}  // namespace lm::host
