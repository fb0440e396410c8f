// The system property calls on Linux, in both builds (libcutils has none on Linux): an in-process
// store guarded by a mutex, seeded at first use from the file named by LM_PROPERTIES.
#include <cutils/properties.h>
#include <log/log.h>

#include "PlatformInternal.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lm::platform {

namespace {

// Never destroyed: the module's threads may still read properties while static destructors run.
struct PropertyStore {
    std::mutex mutex;
    std::map<std::string, std::string> values;  // guarded by mutex
};

std::string trim(const std::string& text) {
    static constexpr const char* kSpace = " \t\r\n\f\v";
    size_t begin = text.find_first_not_of(kSpace);
    if (begin == std::string::npos) {
        return "";
    }
    size_t end = text.find_last_not_of(kSpace);
    return text.substr(begin, end - begin + 1);
}

bool loadInto(PropertyStore& store, const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::string content = trim(line);
        size_t equals = content.find('=');
        if (content.empty() || content[0] == '#' || equals == std::string::npos) {
            continue;
        }
        std::string key = trim(content.substr(0, equals));
        if (key.empty()) {
            continue;
        }
        std::lock_guard<std::mutex> lock(store.mutex);
        store.values[key] = trim(content.substr(equals + 1));
    }
    return true;
}

// The store, seeded at first use from LM_PROPERTIES.
PropertyStore& propertyStore() {
    static PropertyStore* const store = [] {
        auto* created = new PropertyStore;
        const char* path = std::getenv("LM_PROPERTIES");
        if (path != nullptr && path[0] != '\0' && !loadInto(*created, path)) {
            __android_log_print(ANDROID_LOG_WARN, "lmplatform", "cannot read LM_PROPERTIES file %s",
                                path);
        }
        return created;
    }();
    return *store;
}

// The value of `key`, or nothing when it is unset or empty.
std::optional<std::string> lookup(const char* key) {
    if (key == nullptr) {
        return std::nullopt;
    }
    PropertyStore& store = propertyStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    auto it = store.values.find(key);
    if (it == store.values.end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second;
}

// Copies `text` into a PROPERTY_VALUE_MAX buffer, truncated to fit. Returns the length copied.
int copyValue(char* out, const char* text) {
    size_t length = strnlen(text, PROPERTY_VALUE_MAX - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace

bool loadProperties(const std::string& path) {
    return loadInto(propertyStore(), path);
}

void clearProperties() {
    PropertyStore& store = propertyStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.values.clear();
}

}  // namespace lm::platform

extern "C" LM_PLATFORM_EXPORT int property_get(const char* key, char* value,
                                               const char* default_value) {
    if (value == nullptr) {
        return -1;
    }
    try {
        std::optional<std::string> found = lm::platform::lookup(key);
        if (found) {
            return lm::platform::copyValue(value, found->c_str());
        }
    } catch (...) {
        LM_PLATFORM_RETHROW_FORCED_UNWIND();
        // Out of memory: answer with the default, as for an unset key.
    }
    return lm::platform::copyValue(value, default_value != nullptr ? default_value : "");
}

extern "C" LM_PLATFORM_EXPORT int8_t property_get_bool(const char* key, int8_t default_value) {
    static const char* const kTrue[] = {"1", "y", "yes", "on", "true"};
    static const char* const kFalse[] = {"0", "n", "no", "off", "false"};
    char value[PROPERTY_VALUE_MAX];
    if (property_get(key, value, "") <= 0) {
        return default_value;
    }
    for (const char* word : kTrue) {
        if (std::strcmp(value, word) == 0) {
            return 1;
        }
    }
    for (const char* word : kFalse) {
        if (std::strcmp(value, word) == 0) {
            return 0;
        }
    }
    return default_value;
}

extern "C" LM_PLATFORM_EXPORT int property_set(const char* key, const char* value) {
    if (key == nullptr || key[0] == '\0' || value == nullptr ||
        strnlen(value, PROPERTY_VALUE_MAX) >= PROPERTY_VALUE_MAX) {
        return -1;
    }
    try {
        lm::platform::PropertyStore& store = lm::platform::propertyStore();
        std::lock_guard<std::mutex> lock(store.mutex);
        store.values[key] = value;
        return 0;
    } catch (...) {
        LM_PLATFORM_RETHROW_FORCED_UNWIND();
        return -1;  // out of memory
    }
}
