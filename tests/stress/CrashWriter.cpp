// Writes application states in a loop through the real state store until it is killed:
//
//   lm_crash_writer FEATURE...
//
// One thread per feature (its state database under LM_ROOT) moves each of kApps applications in
// turn along 0 -> 1 -> 2 -> 3 -> 4 -> 5 -> 0, starting from the state the database holds. Each
// write that writeState acknowledged (returned 0) is reported afterwards on standard output as
// "ack FEATURE APP STATE"; a refused write as "refused FEATURE APP STATE". "ready" comes once every
// database is open. Each line is one write(2) to the pipe, so a kill never leaves half a line.
#include <lm/FeatureState.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kApps = 8;

AppState nextState(AppState state) {
    switch (state) {
        case kAppState0:
            return kAppState1;
        case kAppState1:
            return kAppState2;
        case kAppState2:
            return kAppState3;
        case kAppState3:
            return kAppState4;
        case kAppState4:
            return kAppState5;
        default:
            return kAppState0;
    }
}

void report(const std::string& line) {
    const std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        _exit(3);  // the parent no longer listens
    }
}

void writeForever(FeatureState& store) {
    std::vector<AppState> states;
    for (int i = 0; i < kApps; ++i) {
        states.push_back(store.readState("com.crash.app" + std::to_string(i)));
    }
    for (int i = 0;; i = (i + 1) % kApps) {
        const std::string app = "com.crash.app" + std::to_string(i);
        const AppState target = nextState(states[i]);
        const bool acknowledged = store.writeState(app, target) == 0;
        report(std::string(acknowledged ? "ack " : "refused ") + store.mName + " " + app + " " +
               std::to_string(target));
        if (acknowledged) {
            states[i] = target;
        } else {
            states[i] = store.readState(app);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FEATURE...\n", argv[0]);
        return 2;
    }
    // As the module's start-up configures SQLite for the process.
    sqlite3_config(SQLITE_CONFIG_SERIALIZED);
    sqlite3_initialize();
    std::vector<std::unique_ptr<FeatureState>> stores;
    for (int i = 1; i < argc; ++i) {
        stores.push_back(std::make_unique<FeatureState>(argv[i]));
        if (!stores.back()->hasDatabase()) {
            std::fprintf(stderr, "%s: no state database\n", argv[i]);
            return 3;
        }
    }
    report("ready");
    std::vector<std::thread> writers;
    for (auto& store : stores) {
        writers.emplace_back(writeForever, std::ref(*store));
    }
    for (std::thread& writer : writers) {
        writer.join();  // never: the parent kills the process
    }
    return 0;
}
