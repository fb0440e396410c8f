// The host's performance data store, handed out by libmovra-perfd.so through obtainHostLedger(): a
// thread-safe map from key to integer that a plug-in running in the host may use. The module never
// looks inside; it passes the pointer on to features.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

class __attribute__((visibility("default"))) HostLedger {
  public:
    HostLedger() = default;
    HostLedger(const HostLedger&) = delete;
    HostLedger& operator=(const HostLedger&) = delete;

    void set(const std::string& key, int64_t value);
    // The value last set for `key`, or nothing when it was never set.
    std::optional<int64_t> get(const std::string& key) const;

  private:
    mutable std::mutex mMutex;
    std::unordered_map<std::string, int64_t> mValues;
};

// The one store of the process, created on first call and never destroyed. Null only when it
// cannot be allocated.
extern "C" __attribute__((visibility("default"))) HostLedger* obtainHostLedger();
