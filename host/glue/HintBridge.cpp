#include "HintBridge.h"

#include <mutex>

#include "GlueRecord.h"

namespace lm::host {
namespace {

struct RegistrationLog {
    std::mutex mutex;
    std::vector<HintRegistration> entries;
};

// Never destroyed: a module registers at load time and may still be loaded while statics are torn
// down at exit.
RegistrationLog& registrationLog() {
    static RegistrationLog* log = new RegistrationLog;
    return *log;
}

}  // namespace

std::vector<HintRegistration> hintRegistrations() {
    RegistrationLog& log = registrationLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.entries;
}

}  // namespace lm::host

HintBridge::HintBridge(const char* library, int* ids, int count) {
    lm::host::HintRegistration entry;
    // Runs inside the module's load-time initialiser: nothing may throw back into it.
    try {
        entry.library = library != nullptr ? library : "";
        if (ids != nullptr && count > 0) {
            entry.ids.assign(ids, ids + count);
        }
        lm::host::RegistrationLog& log = lm::host::registrationLog();
        std::lock_guard<std::mutex> lock(log.mutex);
        log.entries.push_back(std::move(entry));
    } catch (...) {
        // Out of memory: the registration is lost, as a host that cannot store it would lose it.
    }
}

HintBridge::~HintBridge() = default;
