#include "HostLedger.h"

#include <lm/HostApi.h>

#include <new>
#include <type_traits>

static_assert(std::is_same_v<decltype(&obtainHostLedger), ObtainHostLedgerFn>);

void HostLedger::set(const std::string& key, int64_t value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mValues[key] = value;
}

std::optional<int64_t> HostLedger::get(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mValues.find(key);
    if (found == mValues.end()) {
        return std::nullopt;
    }
    return found->second;
}

HostLedger* obtainHostLedger() {
    // Leaked on purpose: the module and its plug-ins may use it while statics are torn down.
    static HostLedger* ledger = new (std::nothrow) HostLedger;
    return ledger;
}
