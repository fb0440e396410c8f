// The other process of the durability test, run with LM_ROOT set.
//
//   db_state_writer write FEATURE   writes states without end; after each round it prints the
//                                   round number n (from 1): application "new<n>" now holds 1 and
//                                   "cycler" holds kCycle[(n - 1) % 6]
//   db_state_writer read FEATURE APP...   prints the state of each application, one per line
#include <lm/FeatureState.h>
#include <lm/LMDBGlobal.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr AppState kCycle[] = {kAppState1, kAppState2, kAppState3,
                               kAppState4, kAppState5, kAppState0};

int writeForever(FeatureState& state) {
    for (long round = 1;; ++round) {
        if (state.writeState("new" + std::to_string(round), kAppState1) != 0 ||
            state.writeState("cycler", kCycle[(round - 1) % 6]) != 0) {
            std::printf("failed %ld\n", round);
            return 1;
        }
        std::printf("%ld\n", round);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s write|read FEATURE [APP...]\n", argv[0]);
        return 2;
    }
    LMDBGlobal::LMDBGlobalConfig();
    int status = 0;
    {
        FeatureState state(argv[2]);
        if (std::strcmp(argv[1], "write") == 0) {
            status = writeForever(state);
        } else {
            for (int i = 3; i < argc; ++i) {
                std::printf("%u\n", static_cast<unsigned>(state.readState(argv[i])));
            }
        }
    }
    LMDBGlobal::LMDBGlobalDeConfig();
    return status;
}
