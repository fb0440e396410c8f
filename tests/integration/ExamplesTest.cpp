// The example plug-ins (examples/) in the real module, with their own configurations: the
// AppClassifier learns from launch cycles and answers 0x1601, PreferredApps counts launches, ranks
// them while idle and answers 0x1604.
#include <json/json.h>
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
    // The examples' own configurations; `samplesRequired` replaces the AppClassifier's count.
    void start(const std::string& samplesRequired = std::string()) {
        for (const char* file : {"appclassifier.xml", "preferredapps.xml"}) {
            std::string xml = readFile(std::string(LM_EXAMPLES_CONFIG_DIR) + "/" + file);
            ASSERT_FALSE(xml.empty()) << file;
            const std::string configured = "<SamplesRequired>3</SamplesRequired>";
            const size_t at = xml.find(configured);
            if (!samplesRequired.empty() && at != std::string::npos) {
                xml.replace(at, configured.size(),
                            "<SamplesRequired>" + samplesRequired + "</SamplesRequired>");
            }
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

    // The module's dump as a JSON document; null when it cannot be read.
    Json::Value dumpDocument() {
        Json::Value document;
        std::istringstream text(moduleDump(mModule, true));
        Json::parseFromStream(Json::CharReaderBuilder(), text, &document, nullptr);
        return document;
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

// True when `document` shows a handleMeterData call in progress.
bool handlingMeterData(const Json::Value& document) {
    for (const Json::Value& hook : document["module"]["runningHooks"]) {
        if (hook.asString().rfind("handleMeterData", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Launches that follow each other closely end cycles of one application on both of the meta
// meter's managers at about the same time; each cycle steps the state after reading it. Each step
// must see the other's write, so no transition is refused. Whether two steps meet is a matter of
// timing, so many applications are driven through it.
TEST_F(ExamplesTest, CyclesOfOneApplicationThatEndTogetherRefuseNoTransition) {
    ASSERT_NO_FATAL_FAILURE(start("1"));
    constexpr int kApps = 1000;
    constexpr int kPairs = 3;
    for (int i = 0; i < kApps; ++i) {
        Hint launch;
        launch.id = kLaunch;
        launch.type = -1;
        launch.text = "com.example.app" + std::to_string(i);
        Hint draw = launch;
        draw.id = kFirstDraw;
        for (int pair = 0; pair < kPairs; ++pair) {
            ASSERT_EQ(submit(launch), 0);
            ASSERT_EQ(submit(draw), 0);
        }
        // On to the next application once this one is classified, or, when the launches
        // superseded each other's cycles, once the feature has had every hint and no cycle is
        // being handed over.
        const uint64_t handed = uint64_t{2} * kPairs * (i + 1);
        ASSERT_TRUE(waitUntil([&] {
            if (storedState(launch.text) == 2) {
                return true;
            }
            const Json::Value document = dumpDocument();
            const Json::Value& delivery = document["features"]["AppClassifier"]["delivery"];
            return delivery["delivered"].asUInt64() + delivery["lost"].asUInt64() >= handed &&
                   !handlingMeterData(document);
        })) << launch.text
            << "\n"
            << moduleDump(mModule, false);
    }
    // The last application's other cycles may still be stepping its state.
    ASSERT_TRUE(waitUntil([&] { return !handlingMeterData(dumpDocument()); }));
    const Json::Value store = dumpDocument()["features"]["AppClassifier"]["store"];
    // At least half the applications took both steps, so steps had the chance to meet.
    EXPECT_GE(store["writes"].asUInt64(), static_cast<uint64_t>(kApps)) << store;
    EXPECT_EQ(store["refusedTransitions"].asUInt64(), 0u) << store;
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
