#include <lm/DynamicLoader.h>

#include <lm/Log.h>

#include <dlfcn.h>

namespace {

constexpr char kComponent[] = "DYNAMIC-LOADER";
constexpr char kFunction[] = "DynamicLoading";
constexpr char kHostLibrary[] = "libmovra-perfd.so";
constexpr char kClientLibrary[] = "libmovra-perfd-client.so";

const char* loaderError() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

// Looks `name` up in `handle`. Returns false when the loader reports an error; a symbol that
// resolves to null is not an error and yields null.
bool lookUp(void* handle, const char* name, void** address) {
    dlerror();
    *address = dlsym(handle, name);
    return dlerror() == nullptr;
}

template <typename Fn, Fn DynamicLoader::*Field>
void storeFunction(DynamicLoader& loader, void* address) {
    loader.*Field = reinterpret_cast<Fn>(address);
}

struct ClientFunction {
    const char* name;
    void (*store)(DynamicLoader&, void*);
};

// In lookup order; each address is stored as soon as it is found.
constexpr ClientFunction kClientFunctions[] = {
    {"hx_hold_begin", &storeFunction<HxHoldBeginFn, &DynamicLoader::mHoldBegin>},
    {"hx_hold_end", &storeFunction<HxHoldEndFn, &DynamicLoader::mHoldEnd>},
    {"hx_query_setting", &storeFunction<HxQuerySettingFn, &DynamicLoader::mQuerySetting>},
    {"hx_signal", &storeFunction<HxSignalFn, &DynamicLoader::mSignal>},
    {"hx_hold_timed", &storeFunction<HxHoldTimedFn, &DynamicLoader::mHoldTimed>},
    {"hx_signal_timed", &storeFunction<HxSignalTimedFn, &DynamicLoader::mSignalTimed>},
    {"hx_ask_now", &storeFunction<HxAskNowFn, &DynamicLoader::mAskNow>},
};

void logMissing(const char* name) {
    LM_LOGE_FOR(kFunction, kComponent, "%s Failed to get %s\n", kFunction, name);
}

void logNull(const char* name) {
    LM_LOGE_FOR(kFunction, kComponent, "%s %s is null\n", kFunction, name);
}

// Looks up one of the host library's object getters; logs and returns null when it is missing.
void* findGetter(void* host, const char* name) {
    void* address = nullptr;
    if (!lookUp(host, name, &address)) {
        logMissing(name);
        return nullptr;
    }
    if (address == nullptr) {
        logNull(name);
    }
    return address;
}

// A library from which something was taken stays open for the life of the process: the objects
// and addresses must stay valid. Only a library that gave nothing is closed again.
bool loadHostObjects(DynamicLoader& loader) {
    void* host = dlopen(kHostLibrary, RTLD_NOW);
    if (host == nullptr) {
        LM_LOGE_FOR(kFunction, kComponent, "%s Failed to (dl)open libmovra-perfd.so %s\n",
                    kFunction, loaderError());
        return false;
    }
    void* engineGetter = findGetter(host, "obtainHostEngine");
    HostEngine* vendor =
        engineGetter != nullptr ? reinterpret_cast<ObtainHostEngineFn>(engineGetter)() : nullptr;
    if (vendor == nullptr) {
        if (engineGetter != nullptr) {
            logNull("obtainHostEngine");
        }
        dlclose(host);
        return false;
    }
    loader.mCurrVendor.store(vendor, std::memory_order_release);

    void* ledgerGetter = findGetter(host, "obtainHostLedger");
    if (ledgerGetter == nullptr) {
        return false;
    }
    loader.mStore = reinterpret_cast<ObtainHostLedgerFn>(ledgerGetter)();
    return true;
}

void loadClientFunctions(DynamicLoader& loader) {
    void* client = dlopen(kClientLibrary, RTLD_LAZY);
    if (client == nullptr) {
        LM_LOGE_FOR(kFunction, kComponent, "%s Failed to (dl)open libmovra-perfd-client.so %s\n",
                    kFunction, loaderError());
        return;
    }
    bool tookAny = false;
    for (const ClientFunction& function : kClientFunctions) {
        void* address = nullptr;
        if (!lookUp(client, function.name, &address)) {
            logMissing(function.name);
            if (!tookAny) {
                dlclose(client);
            }
            return;
        }
        function.store(loader, address);
        tookAny = true;
    }
}

}  // namespace

DynamicLoader DynamicLoader::dlInstance;

DynamicLoader* DynamicLoader::getInstance() {
    return &dlInstance;
}

void DynamicLoader::DynamicLoading() {
    if (loadHostObjects(*this)) {
        loadClientFunctions(*this);
    }
}
