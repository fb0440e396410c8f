/*
 * Checks the path of a log message from __android_log_print to its two outputs: the sink, which
 * gets the raw record, and the echo, which writes a formatted line to stderr or to a log file. The
 * fixture's mLog collects the sink's records, while files and captured stderr show the echo. The
 * hooks belong to the whole process, so a test sets the echo, file or sink it needs before it
 * logs. The last two tests cover threads: lines written at once, and a sink removed during a call.
 */
#include <LmTestEnv.h>
#include <lm_host_platform.h>
#include <log/log.h>

#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PlatformTestSupport.h"

namespace lm::test {
namespace {

using platform::LogRecord;

class PlatformLogTest : public LmTest {
  protected:
    std::string path(const std::string& name) const { return root() + "/" + name; }
};

// Each case logs one message and compares the record field by field. The text must arrive
// unformatted, with its trailing newline and at full length (10002 characters in the long case),
// and a null tag must arrive as an empty one.
TEST_F(PlatformLogTest, SinkReceivesTheExactFormattedText) {
    struct Case {
        const char* what;
        std::function<int()> log;
        LogRecord expected;
    };
    const std::string longText(10000, 'x');
    const Case cases[] = {
        {"arguments",
         [] {
             return __android_log_print(ANDROID_LOG_ERROR, "ANDR-PERF-LM", "%s: %s() %d: %s",
                                        "Core", "lmMain", 212, "Failed");
         },
         {ANDROID_LOG_ERROR, "ANDR-PERF-LM", "Core: lmMain() 212: Failed"}},
        {"trailing newline kept",
         [] { return __android_log_print(ANDROID_LOG_INFO, "tag", "line\n"); },
         {ANDROID_LOG_INFO, "tag", "line\n"}},
        {"empty",
         [] { return __android_log_print(ANDROID_LOG_DEBUG, "tag", "%s", ""); },
         {ANDROID_LOG_DEBUG, "tag", ""}},
        {"longer than any buffer",
         [&] { return __android_log_print(ANDROID_LOG_WARN, "tag", "<%s>", longText.c_str()); },
         {ANDROID_LOG_WARN, "tag", "<" + longText + ">"}},
        {"null tag",
         [] { return __android_log_print(ANDROID_LOG_INFO, nullptr, "m"); },
         {ANDROID_LOG_INFO, "", "m"}},
    };
    platform::setLogEcho(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The records pile up over the cases, so each case checks that exactly one was added and
        // looks at the last.
        size_t before = mLog->records().size();
        EXPECT_EQ(c.log(), 0);  // nothing written while echo is off
        std::vector<LogRecord> records = mLog->records();
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(records.back().priority, c.expected.priority);
        EXPECT_EQ(records.back().tag, c.expected.tag);
        EXPECT_EQ(records.back().text, c.expected.text);
    }
}

// Only verbose to fatal have a letter; other priorities, even -1, give a question mark. All
// trailing newlines go, but inner ones stay, so one message may span several lines.
TEST_F(PlatformLogTest, LineHasPriorityLetterTagAndTextWithoutTrailingNewlines) {
    struct Case {
        int priority;
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {ANDROID_LOG_VERBOSE, "m", "V LM: m"},
        {ANDROID_LOG_DEBUG, "m", "D LM: m"},
        {ANDROID_LOG_INFO, "m", "I LM: m"},
        {ANDROID_LOG_WARN, "m", "W LM: m"},
        {ANDROID_LOG_ERROR, "Core: lmMain() 212: Failed", "E LM: Core: lmMain() 212: Failed"},
        {ANDROID_LOG_FATAL, "m", "F LM: m"},
        {ANDROID_LOG_UNKNOWN, "m", "? LM: m"},
        {ANDROID_LOG_DEFAULT, "m", "? LM: m"},
        {ANDROID_LOG_SILENT, "m", "? LM: m"},
        {-1, "m", "? LM: m"},
        {ANDROID_LOG_INFO, "one\n", "I LM: one"},
        {ANDROID_LOG_INFO, "two\n\n", "I LM: two"},
        {ANDROID_LOG_INFO, "inner\nkept\n", "I LM: inner\nkept"},
        {ANDROID_LOG_INFO, "\n", "I LM: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::formatLogLine({c.priority, "LM", c.text}), c.line)
            << "priority " << c.priority << ", text \"" << c.text << "\"";
    }
}

TEST_F(PlatformLogTest, LogFileReceivesAppendedLinesUntilOutputReturnsToStderr) {
    const std::string file = path("log.txt");
    mRoot->writeFile("log.txt", "earlier\n");
    platform::setLogFile(file);
    // The result is the number of bytes written, with the newline that the echo adds: 11 for this
    // line.
    EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "tag", "one"),
              static_cast<int>(std::strlen("I tag: one\n")));
    __android_log_print(ANDROID_LOG_ERROR, "tag", "two %d\n", 2);
    EXPECT_EQ(readFile(file), "earlier\nI tag: one\nE tag: two 2\n");

    // Lines go to stderr again from here on, and the file must keep what it has.
    platform::setLogFile("");
    StderrCapture err(path("stderr.txt"));
    __android_log_print(ANDROID_LOG_WARN, "tag", "three");
    EXPECT_EQ(err.finish(), "W tag: three\n");
    EXPECT_EQ(readFile(file), "earlier\nI tag: one\nE tag: two 2\n");
}

TEST_F(PlatformLogTest, EchoOffWritesNothingButTheSinkStillReceives) {
    const std::string file = path("log.txt");
    platform::setLogFile(file);
    platform::setLogEcho(false);
    EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "tag", "hidden"), 0);
    platform::setLogEcho(true);
    __android_log_print(ANDROID_LOG_INFO, "tag", "shown");
    EXPECT_EQ(readFile(file), "I tag: shown\n");
    // Both messages reach the sink, though only the second was echoed.
    EXPECT_EQ(mLog->records().size(), 2u);
}

TEST_F(PlatformLogTest, UnopenableLogFileFallsBackToStderr) {
    // Capturing starts before the path is set, so that a complaint made at either call is caught.
    StderrCapture err(path("stderr.txt"));
    platform::setLogFile(path("missing/dir/log.txt"));
    EXPECT_GT(__android_log_print(ANDROID_LOG_INFO, "tag", "still here"), 0);
    std::string text = err.finish();
    EXPECT_NE(text.find("missing/dir/log.txt"), std::string::npos) << text;
    // The leading newline shows that the complaint ended its own line before the message was
    // written.
    const std::string line = "\nI tag: still here\n";
    // Keeps the subtraction below from wrapping around when the text is too short.
    ASSERT_GE(text.size(), line.size());
    EXPECT_EQ(text.substr(text.size() - line.size()), line) << text;
}

// Messages of many lengths, some longer than a pipe buffer, from threads writing at once: the file
// must hold each line whole, once.
TEST_F(PlatformLogTest, ConcurrentMessagesStayWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kMessages = 200;
    // Gives 0 to 8999 characters, fixed by thread and message, so that the reader of the file can
    // work out the expected length again: thread 1, message 10 gives 9901 % 9000 = 901.
    auto padding = [](int thread, int message) {
        return static_cast<size_t>((thread * 131 + message * 977) % 9000);
    };
    const std::string file = path("log.txt");
    platform::setLogFile(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kMessages; ++i) {
                std::string fill(padding(t, i), 'x');
                __android_log_print(ANDROID_LOG_INFO, "writer", "%d %d %s", t, i, fill.c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::istringstream lines(readFile(file));
    std::set<std::pair<int, int>> seen;
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line.rfind("I writer: ", 0), 0u) << line.substr(0, 80);
        int t = -1;
        int i = -1;
        std::string fill;
        std::istringstream fields(line.substr(std::strlen("I writer: ")));
        // Thread 0, message 0 has no padding, so its line ends in a space and fill stays empty.
        // The check below therefore uses the computed padding and takes only the two numbers from
        // the line.
        fields >> t >> i >> fill;
        ASSERT_EQ(line, "I writer: " + std::to_string(t) + " " + std::to_string(i) + " " +
                            std::string(padding(t, i), 'x'))
            << "a torn or mixed line";
        EXPECT_TRUE(seen.emplace(t, i).second) << "line " << t << " " << i << " twice";
    }
    // Each line was whole and none came twice, so 1600 distinct pairs mean that no line was lost
    // either.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kMessages));
    EXPECT_EQ(mLog->records().size(), static_cast<size_t>(kThreads * kMessages));
}

TEST_F(PlatformLogTest, RemovingTheSinkWaitsForACallInProgress) {
    platform::setLogEcho(false);
    expectSinkRemovalWaits(
        [](std::function<void()> callback) {
            // The callback is captured by value because the parameter is gone once this lambda
            // returns, while the sink stays installed.
            platform::setLogSink([callback](const LogRecord&) { callback(); });
        },
        [] { platform::setLogSink({}); },
        [] { __android_log_print(ANDROID_LOG_INFO, "tag", "m"); });
}

}  // namespace
}  // namespace lm::test
