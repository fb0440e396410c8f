// One program per host set-up: the host libraries the program has loaded (or not) decide what
// the module's loader finds, as in a real host process. LM_HOST_SETUP names the set-up.
#include <lm/DynamicLoader.h>

#include <string>

#include "LmTestEnv.h"

namespace {

constexpr char kComponent[] = "DYNAMIC-LOADER";
constexpr char kFunction[] = "DynamicLoading";
// A macro set when the program is built selects the branch of the test below.
const std::string kSetup = LM_HOST_SETUP;

struct Expected {
    bool vendor, store;
    int clientFunctions;  // how many of the seven, in lookup order, are set
};

// The client functions must be set as a prefix of the lookup order: a count of 3 wants mHoldBegin,
// mHoldEnd and mQuerySetting set and the other four null. The array below has to keep that order.
void expectFields(const DynamicLoader& dl, const Expected& expected) {
    EXPECT_EQ(dl.mCurrVendor.load() != nullptr, expected.vendor);
    EXPECT_EQ(dl.mStore != nullptr, expected.store);
    const bool set[] = {dl.mHoldBegin != nullptr,    dl.mHoldEnd != nullptr,
                        dl.mQuerySetting != nullptr, dl.mSignal != nullptr,
                        dl.mHoldTimed != nullptr,    dl.mSignalTimed != nullptr,
                        dl.mAskNow != nullptr};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(set[i], i < expected.clientFunctions) << "client function " << i;
    }
}

class DynamicLoaderTest : public lm::test::LmTest {
  protected:
    void load() { DynamicLoader::getInstance()->DynamicLoading(); }
    // Counts the lines of the loader whatever they say, so that a test can rule out messages
    // besides the one it names.
    int loaderLines() const {
        int n = 0;
        for (const auto& record : mLog->records()) {
            n += record.text.rfind(std::string(kComponent) + ": ", 0) == 0 ? 1 : 0;
        }
        return n;
    }
};

TEST_F(DynamicLoaderTest, TakesWhatTheHostOffers) {
    load();
    const DynamicLoader& dl = *DynamicLoader::getInstance();
    EXPECT_EQ(&dl, &DynamicLoader::dlInstance);
    if (kSetup == "full") {
        expectFields(dl, {true, true, 7});
        EXPECT_EQ(dl.mCurrVendor.load()->numMaxArgs, 32);
        EXPECT_EQ(loaderLines(), 0) << mLog->dump();
    } else if (kSetup == "no-host") {
        expectFields(dl, {false, false, 0});
        // Only the start is compared, leaving the rest of the line open.
        EXPECT_EQ(mLog->countPrefix(kComponent, kFunction,
                                    "DynamicLoading Failed to (dl)open libmovra-perfd.so "
                                    "libmovra-perfd.so: "),
                  1)
            << mLog->dump();
        EXPECT_EQ(loaderLines(), 1);
    } else if (kSetup == "no-client") {
        // The host's own objects are kept when the client library is missing.
        expectFields(dl, {true, true, 0});
        EXPECT_EQ(mLog->countPrefix(kComponent, kFunction,
                                    "DynamicLoading Failed to (dl)open libmovra-perfd-client.so "),
                  1)
            << mLog->dump();
        EXPECT_EQ(loaderLines(), 1);
    } else if (kSetup == "client-without-signal") {
        // The lookup ends at the first missing function: one line for hx_signal, none for the
        // three after it.
        expectFields(dl, {true, true, 3});
        EXPECT_EQ(mLog->count(kComponent, kFunction, "DynamicLoading Failed to get hx_signal\n"), 1)
            << mLog->dump();
        EXPECT_EQ(loaderLines(), 1);
    } else if (kSetup == "engine-returns-null") {
        // A null engine ends the load with the store unset too, although this host has a getter
        // for it.
        expectFields(dl, {false, false, 0});
        EXPECT_EQ(mLog->count(kComponent, kFunction, "DynamicLoading obtainHostEngine is null\n"),
                  1)
            << mLog->dump();
        EXPECT_EQ(loaderLines(), 1);
    } else {
        // A misspelt set-up name fails here instead of passing with nothing checked.
        FAIL() << "unknown host set-up " << kSetup;
    }
}

}  // namespace
