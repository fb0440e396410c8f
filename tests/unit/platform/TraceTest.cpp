/*
 * Drives the atrace calls and compares what reaches the two outputs, the trace sink and the trace
 * file. Most tests enable tags, install a TraceCapture, choose a file, emit events and then hand
 * the captured events to expectTraceFile as the reference for the file. Tag mask, sink and file
 * are process-wide state, so they must be set before the first event that is to be recorded.
 * Further tests cover thread names, JSON escaping, switching of files and the removal of a sink
 * during a call.
 */
#include <LmTestEnv.h>
#include <cutils/trace.h>
#include <lm_host_platform.h>
#include <utils/Timers.h>

#include <pthread.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PlatformTestSupport.h"

namespace lm::test {
namespace {

using platform::TraceEvent;
using platform::TracePhase;

class PlatformTraceTest : public LmTest {
  protected:
    std::string path(const std::string& name) const { return root() + "/" + name; }
};

TEST_F(PlatformTraceTest, OnlyEnabledTagsAreRecorded) {
    struct Case {
        uint64_t mask;
        uint64_t tag;
        bool recorded;
    };
    // An event is recorded when mask and tag share at least one bit: mask 0x1 with tag 0x3 shares
    // 0x1 and passes, while tag 0 shares nothing even with a full mask.
    const Case cases[] = {
        {0, ATRACE_TAG_ALWAYS, false},  {0x2, 0x1, false}, {0x3, 0x2, true}, {0x1, 0x3, true},
        {1ull << 63, 1ull << 63, true}, {~0ull, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << ", tag " << c.tag);
        TraceCapture capture;
        // Opening the same path again truncates it, so the file holds the events of this case
        // alone.
        ASSERT_TRUE(platform::setTraceFile(path("trace.json")));
        platform::setEnabledTraceTags(c.mask);
        EXPECT_EQ(atrace_get_enabled_tags(), c.mask);
        atrace_async_begin(c.tag, "section", 1);
        atrace_async_end(c.tag, "section", 1);
        EXPECT_EQ(capture.events().size(), c.recorded ? 2u : 0u);
        expectTraceFile(path("trace.json"), capture.events());
    }
}

TEST_F(PlatformTraceTest, SinkReceivesEachEventOnTheTracingThread) {
    platform::setEnabledTraceTags(0x5);
    TraceCapture capture;
    // The tracing thread writes these three and the test reads them only after join(), which
    // orders the accesses without a lock.
    int64_t threadId = 0;
    nsecs_t before = 0;
    nsecs_t after = 0;
    std::thread tracer([&] {
        threadId = currentThreadId();
        before = systemTime(SYSTEM_TIME_MONOTONIC);
        atrace_async_begin(0x4, "work", 7);
        atrace_async_end(0x4, "work", 7);
        // A null name must arrive as an empty string, and the cookie may be negative.
        atrace_async_begin(0x1, nullptr, -1);
        after = systemTime(SYSTEM_TIME_MONOTONIC);
    });
    tracer.join();

    struct Expected {
        TracePhase phase;
        uint64_t tag;
        const char* name;
        int32_t cookie;
    };
    const Expected expected[] = {
        {TracePhase::kAsyncBegin, 0x4, "work", 7},
        {TracePhase::kAsyncEnd, 0x4, "work", 7},
        {TracePhase::kAsyncBegin, 0x1, "", -1},
    };
    std::vector<TraceEvent> events = capture.events();
    ASSERT_EQ(events.size(), std::size(expected));
    // Each timestamp becomes the lower bound of the next, so the events must lie in call order
    // between `before` and `after`.
    nsecs_t previous = before;
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].phase, expected[i].phase);
        EXPECT_EQ(events[i].tag, expected[i].tag);
        EXPECT_EQ(events[i].name, expected[i].name);
        EXPECT_EQ(events[i].cookie, expected[i].cookie);
        EXPECT_EQ(events[i].threadId, threadId);
        EXPECT_LE(previous, events[i].timestampNs);
        EXPECT_LE(events[i].timestampNs, after);
        previous = events[i].timestampNs;
    }
}

// Each call's event as the sink and the file see it: phase, name, value, and in the file its args.
TEST_F(PlatformTraceTest, EachCallGivesItsEventWithArgs) {
    // The mask 0x6 covers 0x2 and 0x4 but not 0x1, so four of the ten calls below are dropped and
    // six events remain.
    platform::setEnabledTraceTags(0x6);
    TraceCapture capture;
    const std::string file = path("trace.json");
    ASSERT_TRUE(platform::setTraceFile(file));
    atrace_begin(0x2, "outer");
    atrace_begin(0x4, "inner");
    atrace_instant(0x2, "dropped 3");
    // The value, -1099511627776, does not fit in 32 bits, so a narrowed counter would show up in
    // both the sink and the file.
    atrace_int64(0x4, "queue depth", -(int64_t{1} << 40));
    atrace_int64(0x1, "disabled tag", 1);
    atrace_instant(0x1, "disabled tag");
    atrace_end(0x4);
    atrace_end(0x2);
    atrace_begin(0x1, "disabled tag");
    atrace_end(0x1);

    struct Expected {
        TracePhase phase;
        uint64_t tag;
        const char* name;
        int64_t value;
    };
    const Expected expected[] = {
        {TracePhase::kBegin, 0x2, "outer", 0},
        {TracePhase::kBegin, 0x4, "inner", 0},
        {TracePhase::kInstant, 0x2, "dropped 3", 0},
        {TracePhase::kCounter, 0x4, "queue depth", -(int64_t{1} << 40)},
        {TracePhase::kEnd, 0x4, "", 0},
        {TracePhase::kEnd, 0x2, "", 0},
    };
    std::vector<TraceEvent> events = capture.events();
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].phase, expected[i].phase);
        EXPECT_EQ(events[i].tag, expected[i].tag);
        EXPECT_EQ(events[i].name, expected[i].name);
        EXPECT_EQ(events[i].value, expected[i].value);
        EXPECT_EQ(events[i].cookie, 0);
    }
    expectTraceFile(file, events);
    const std::string content = readFile(file);
    // These searches pin the exact text and field order of the file, which a comparison of parsed
    // objects would not notice. The instant event carries its tag in decimal, while the counter
    // carries its value.
    EXPECT_NE(content.find(R"("ph":"i","ts":)"), std::string::npos) << content;
    EXPECT_NE(content.find(R"("s":"t","args":{"tag":2}})"), std::string::npos) << content;
    EXPECT_NE(content.find(R"("args":{"value":-1099511627776}})"), std::string::npos) << content;
}

// Every thread that writes is named before its first event in each file, and again once renamed.
TEST_F(PlatformTraceTest, FileNamesEachWritingThread) {
    platform::setEnabledTraceTags(ATRACE_TAG_ALWAYS);
    TraceCapture capture;
    const std::string first = path("first.json");
    const std::string second = path("second.json");
    ASSERT_TRUE(platform::setTraceFile(first));
    int64_t renamed = 0;
    int64_t quoted = 0;
    // Each thread is joined at once, so the five events have a fixed order and the ids can be read
    // afterwards.
    std::thread([&] {
        renamed = currentThreadId();
        pthread_setname_np(pthread_self(), "lmBefore");
        atrace_instant(ATRACE_TAG_ALWAYS, "one");
        atrace_instant(ATRACE_TAG_ALWAYS, "two");
        pthread_setname_np(pthread_self(), "lmAfter");
        atrace_instant(ATRACE_TAG_ALWAYS, "three");
        // The thread keeps its name across the switch, yet the second file must name it again,
        // since each file has to be readable by itself.
        ASSERT_TRUE(platform::setTraceFile(second));
        atrace_instant(ATRACE_TAG_ALWAYS, "in second");
    }).join();
    std::thread([&] {
        quoted = currentThreadId();
        pthread_setname_np(pthread_self(), "say \"hi\"");
        atrace_instant(ATRACE_TAG_ALWAYS, "quoted");
    }).join();

    std::vector<TraceEvent> events = capture.events();
    ASSERT_EQ(events.size(), 5u);
    // The first three events precede the switch; "in second" and "quoted" follow it.
    expectTraceFile(first, {events[0], events[1], events[2]});
    expectTraceFile(second, {events[3], events[4]});
    // One name per change: before "one" and before "three".
    const std::string content = readFile(first);
    size_t names = 0;
    // Stepping one character past a match keeps find() from returning the same one for ever.
    for (size_t at = 0; (at = content.find("\"thread_name\"", at)) != std::string::npos; ++at) {
        ++names;
    }
    EXPECT_EQ(names, 2u) << content;
    EXPECT_LT(content.find("lmBefore"), content.find("\"one\""));
    EXPECT_LT(content.find("lmAfter"), content.find("\"three\""));
    // The helper keeps the last name of a thread, so "lmAfter" replaces "lmBefore". It returns the
    // text as it is escaped in the file, hence the backslashes expected below.
    EXPECT_EQ(traceThreadNames(first), (std::map<int64_t, std::string>{{renamed, "lmAfter"}}));
    EXPECT_EQ(traceThreadNames(second),
              (std::map<int64_t, std::string>{{renamed, "lmAfter"}, {quoted, R"(say \"hi\")"}}));
}

TEST_F(PlatformTraceTest, FileIsValidJsonAfterNoneOneAndManyEvents) {
    constexpr int kThreads = 4;
    constexpr int kSections = 50;
    platform::setEnabledTraceTags(ATRACE_TAG_ALWAYS);
    TraceCapture capture;
    const std::string file = path("trace.json");
    ASSERT_TRUE(platform::setTraceFile(file));
    // The file is checked while it is still the current trace file, so it must be complete JSON
    // after each event, and even before the first.
    expectTraceFile(file, {});

    atrace_async_begin(ATRACE_TAG_ALWAYS, "first", 1);
    expectTraceFile(file, capture.events());

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kSections; ++i) {
                // The cookies differ between all sections: thread 1 at i = 3 uses -53, thread 2 at
                // i = 0 uses 100.
                int32_t cookie = (t % 2 == 0 ? 1 : -1) * (t * kSections + i);  // some negative
                atrace_async_begin(ATRACE_TAG_ALWAYS, "section", cookie);
                atrace_async_end(ATRACE_TAG_ALWAYS, "section", cookie);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // One event from before the threads plus a begin and an end for 4 * 50 sections makes 401.
    ASSERT_EQ(capture.events().size(), 1u + 2 * kThreads * kSections);
    expectTraceFile(file, capture.events());
}

TEST_F(PlatformTraceTest, NamesAreEscapedAsJsonStrings) {
    struct Case {
        std::string name;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", R"(say \"hi\")"},
        {"C:\\dir\\", R"(C:\\dir\\)"},
        {"tab\tline\n", R"(tab\u0009line\u000a)"},
        {"\x01\x1f", R"(\u0001\u001f)"},
        {"caf\xc3\xa9 \x7f", "caf\xc3\xa9 \x7f"},
        {"", ""},
    };
    platform::setEnabledTraceTags(ATRACE_TAG_ALWAYS);
    TraceCapture capture;
    const std::string file = path("trace.json");
    ASSERT_TRUE(platform::setTraceFile(file));
    for (const auto& c : cases) {
        atrace_async_begin(ATRACE_TAG_ALWAYS, c.name.c_str(), 1);
    }
    std::string content = readFile(file);
    for (const auto& c : cases) {
        // The brace before and the comma after tie the match to a whole name in first position;
        // without them the empty name would match almost anywhere.
        std::string field = "{\"name\":\"" + c.escaped + "\",";
        EXPECT_NE(content.find(field), std::string::npos) << field << " in\n" << content;
    }
    expectTraceFile(file, capture.events());
}

TEST_F(PlatformTraceTest, SetTraceFileSwitchesStopsAndTruncates) {
    platform::setEnabledTraceTags(ATRACE_TAG_ALWAYS);
    TraceCapture capture;
    const std::string first = path("first.json");
    const std::string second = path("second.json");
    ASSERT_TRUE(platform::setTraceFile(first));
    atrace_async_begin(ATRACE_TAG_ALWAYS, "in first", 1);
    ASSERT_TRUE(platform::setTraceFile(second));
    atrace_async_begin(ATRACE_TAG_ALWAYS, "in second", 2);
    // An empty path stops the file output and still returns true; the sink goes on receiving
    // events, which is why three are captured.
    ASSERT_TRUE(platform::setTraceFile(""));
    atrace_async_begin(ATRACE_TAG_ALWAYS, "nowhere", 3);

    std::vector<TraceEvent> events = capture.events();
    ASSERT_EQ(events.size(), 3u);
    expectTraceFile(first, {events[0]});
    expectTraceFile(second, {events[1]});

    // Choosing the first file again discards "in first" rather than appending to it.
    ASSERT_TRUE(platform::setTraceFile(first));
    expectTraceFile(first, {});
    // A failed open does not keep the previous file in use: the next event must not appear in the
    // first one.
    EXPECT_FALSE(platform::setTraceFile(path("missing/dir/trace.json")));
    atrace_async_begin(ATRACE_TAG_ALWAYS, "after a failed open", 4);
    expectTraceFile(first, {});
}

TEST_F(PlatformTraceTest, RemovingTheSinkWaitsForACallInProgress) {
    // With the tag disabled, emit() would not reach the sink.
    platform::setEnabledTraceTags(ATRACE_TAG_ALWAYS);
    expectSinkRemovalWaits(
        [](std::function<void()> callback) {
            // The callback is captured by copy because the sink outlives this lambda's parameter.
            platform::setTraceSink([callback](const TraceEvent&) { callback(); });
        },
        [] { platform::setTraceSink({}); },
        [] { atrace_async_begin(ATRACE_TAG_ALWAYS, "section", 1); });
}

}  // namespace
}  // namespace lm::test
