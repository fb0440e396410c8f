// A host library whose getters exist but whose engine getter returns null.
#include <lm/HostApi.h>

extern "C" __attribute__((visibility("default"))) HostEngine* obtainHostEngine() {
    return nullptr;
}
extern "C" __attribute__((visibility("default"))) HostLedger* obtainHostLedger() {
    static int ledger;
    return reinterpret_cast<HostLedger*>(&ledger);
}
