// The example plug-ins (examples/) in the real module, with their own configurations: the
// AppClassifier learns from launch cycles and answers 0x1601, PreferredApps counts launches, ranks
// them while idle and answers 0x1604.
#include <lm/HintIds.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "CoreHarness.h"

namespace lm::test {
namespace {

constexpr uint32_t kLaunch = lm::VENDOR_HINT_ACTIVITY_START;
constexpr uint32_t kFirstDraw = lm::VENDOR_HINT_FIRST_DRAW;
constexpr uint32_t kDisplayOff = lm::VENDOR_HINT_DISPLAY_OFF;
constexpr uint32_t kDisplayOn = lm::VENDOR_HINT_DISPLAY_ON;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class ExamplesTest : public CoreTest {
  protected:
    void start() {
        for (const char* file : {"appclassifier.xml", "preferredapps.xml"}) {
            const std::string xml = readFile(std::string(LM_EXAMPLES_CONFIG_DIR) + "/" + file);
            ASSERT_FALSE(xml.empty()) << file;
            writeConfig(file, xml);
        }
        startModule();
        ASSERT_TRUE(waitReady()) << mLog->dump();
    }

    int cycles(const std::string& app) const {
        return mLog->countPrefix("AppClassifier", "onCycle", "cycle " + app + ": ");
    }

    // One launch of `app` and its first draw; waits until the AppClassifier has the cycle.
    void launchAndDraw(const std::string& app) {
        const int before = cycles(app);
        Hint launch;
        launch.id = kLaunch;
        launch.type = -1;  // the configured triggers name no type
        launch.text = app;
        ASSERT_EQ(submit(launch), 0);
        Hint draw = launch;
        draw.id = kFirstDraw;
        ASSERT_EQ(submit(draw), 0);
        ASSERT_TRUE(waitUntil([&] { return cycles(app) > before; })) << mLog->dump();
    }

    int askClass(const std::string& app) {
        Hint question;
        question.id = lm::kFeedbackAppClass;
        question.type = 1;
        question.text = app;
        return submit(question);
    }

    std::string preferred(int id) {
        char buffer[256] = {};
        char* reply = buffer;
        mModule.syncRequestExt(id, &reply);
        return buffer;
    }

    // The stored state of `app` in the AppClassifier's database, or -1 without a row.
    int64_t storedState(const std::string& app) {
        const std::string path = root() + "/data/vendor/lm/AppClassifierState.db";
        sqlite3* db = nullptr;
        int64_t state = -1;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT blob FROM AppClassifier WHERE appName = ?", -1,
                                   &statement, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(statement, 1, app.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(statement) == SQLITE_ROW &&
                    sqlite3_column_bytes(statement, 0) == 4) {
                    uint32_t value = 0;
                    std::memcpy(&value, sqlite3_column_blob(statement, 0), sizeof(value));
                    state = value;
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return state;
    }

    void display(uint32_t id, int32_t type) {
        Hint hint;
        hint.id = id;
        hint.type = type;
        ASSERT_EQ(submit(hint), 0);
    }
};

TEST_F(ExamplesTest, AppClassifierClassifiesAfterItsSamplesAndMovesTheState) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string app = "com.example.mail";
    EXPECT_EQ(askClass(app), -1);  // nothing learned yet

    // The configuration asks for three samples: two leave the application unclassified.
    ASSERT_NO_FATAL_FAILURE(launchAndDraw(app));
    ASSERT_NO_FATAL_FAILURE(launchAndDraw(app));
    EXPECT_EQ(askClass(app), -1);
    EXPECT_EQ(storedState(app), -1);  // never written

    ASSERT_NO_FATAL_FAILURE(launchAndDraw(app));
    // Hints sent back to back take far less than the heavy threshold: light.
    ASSERT_TRUE(waitUntil([&] { return storedState(app) == 2; })) << mLog->dump();
    EXPECT_EQ(askClass(app), 0);
    EXPECT_EQ(mLog->count("AppClassifier", "advance", app + ": state 0 -> 1 (classified)"), 1);
    EXPECT_EQ(mLog->count("AppClassifier", "advance", app + ": state 1 -> 2 (monitored)"), 1);

    // In state 2 the application still gets cycles; the state stays and nothing is logged again.
    ASSERT_NO_FATAL_FAILURE(launchAndDraw(app));
    EXPECT_EQ(storedState(app), 2);
    EXPECT_EQ(askClass(app), 0);
    EXPECT_EQ(mLog->countPrefix("AppClassifier", "advance", app + ": state "), 2);
    EXPECT_EQ(mLog->count("AppClassifier", "onCycle", app + " classified light"), 1);
    EXPECT_EQ(askClass("com.example.unknown"), -1);
}

TEST_F(ExamplesTest, PreferredAppsRanksWhileIdleAndAnswersTheTopApps) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(preferred(lm::kFeedbackPreferredAppsFirst), "");  // no ranking before idle

    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(launchAndDraw("com.example.maps"));
    }
    ASSERT_NO_FATAL_FAILURE(launchAndDraw("com.example.news"));
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(launchAndDraw("com.example.mail"));
    }
    // Launches that do not count: an ignored and a spurious application.
    for (const char* app : {"com.android.systemui", "com.android.permissioncontroller"}) {
        for (int i = 0; i < 4; ++i) {
            Hint launch;
            launch.id = kLaunch;
            launch.type = -1;
            launch.text = app;
            ASSERT_EQ(submit(launch), 0);
        }
    }
    // Until idle work runs, the answer stays empty.
    EXPECT_EQ(preferred(lm::kFeedbackPreferredAppsFirst), "");

    // Forced idle (display off with type 99) runs the ranking at once. PreferredApps counts on
    // its own thread: should idle have come before the last launch was counted, go idle again.
    const std::string expected = "com.example.maps,com.example.mail,com.example.news";
    int rankings = 0;
    ASSERT_TRUE(waitUntil([&] {
        display(kDisplayOff, 99);
        ++rankings;
        const bool ranked = waitUntil(
            [&] { return mLog->countPrefix("PreferredApps", "rank", "ranked ") >= rankings; });
        display(kDisplayOn, 0);
        return ranked && preferred(lm::kFeedbackPreferredAppsFirst) == expected;
    })) << mLog->dump();

    EXPECT_EQ(preferred(lm::kFeedbackPreferredAppsFirst + 1), "com.example.maps");
    EXPECT_EQ(preferred(lm::kFeedbackPreferredAppsFirst + 2), "com.example.maps,com.example.mail");
    EXPECT_EQ(preferred(lm::kFeedbackPreferredAppsLast), expected);
}

}  // namespace
}  // namespace lm::test
