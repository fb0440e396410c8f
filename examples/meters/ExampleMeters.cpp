// The meters of libmeters.so. Each is registered under the name that feature configurations use
// in <Meter><Name>; its settings come from the meter's <Configs> block.
#include "examples/ExampleMeters.h"

#include <lm/HintIds.h>
#include <lm/Log.h>
#include <lm/PluginRegistration.h>

#include <cinttypes>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr char kComponent[] = "ExampleMeters";

// A hint id from the meter's Configs (decimal or 0x hexadecimal), or `fallback`.
uint32_t configuredId(const MeterInfo& info, const std::string& key, uint32_t fallback) {
    auto entry = info.configs.find(key);
    if (entry == info.configs.end() || entry->second.empty()) {
        return fallback;
    }
    try {
        // Base 0 lets the prefix choose the base: "0x1001" and "4097" give the same id, but a
        // plain leading zero means octal, so "010" gives 8.
        return static_cast<uint32_t>(std::stoul(entry->second, nullptr, 0));
    } catch (const std::exception&) {
        LM_LOGE(kComponent, "%s: bad %s '%s'", info.name.c_str(), key.c_str(),
                entry->second.c_str());
        return fallback;
    }
}

}  // namespace

LaunchLatencyMeter::LaunchLatencyMeter(MeterInfo info)
    : Meter(std::move(info)),
      mLaunchId(configuredId(mMeterInfo, "LaunchHint", lm::VENDOR_HINT_ACTIVITY_START)),
      mDrawId(configuredId(mMeterInfo, "DrawHint", lm::VENDOR_HINT_FIRST_DRAW)) {}

// Pairs the first launch with the first draw after it, in the order of the updates. For draw,
// launch A, launch B, draw, the result is A with the last draw. Without a draw it returns false,
// but app and launchNs are already set, which app() relies on.
bool LaunchLatencyMeter::findLaunch(std::string& app, int64_t& launchNs, int64_t& drawNs) {
    std::vector<AsyncTriggerPayload> updates;
    getAsyncUpdates(updates);
    bool launched = false;
    for (const AsyncTriggerPayload& payload : updates) {
        if (!launched && payload.asyncId == mLaunchId) {
            launched = true;
            app = payload.text;
            launchNs = payload.timestamp;
        } else if (launched && payload.asyncId == mDrawId) {
            drawNs = payload.timestamp;
            return true;
        }
    }
    return false;
}

void LaunchLatencyMeter::collect() {
    // The work is reading the cycle's payloads, which latencyMs() does when the feature asks: the
    // meter is woken by the launch, usually before the draw arrives.
}

// Gives -1 until both hints are in, or when the draw is stamped before the launch. Fractions are
// cut: 412,700,000 ns gives 412.
int64_t LaunchLatencyMeter::latencyMs() {
    std::string app;
    int64_t launchNs = 0;
    int64_t drawNs = 0;
    if (!findLaunch(app, launchNs, drawNs) || drawNs < launchNs) {
        return -1;
    }
    return (drawNs - launchNs) / 1000000;
}

// Ignores findLaunch's result on purpose: the name is known from the launch on, and is empty
// before it.
std::string LaunchLatencyMeter::app() {
    std::string app;
    int64_t launchNs = 0;
    int64_t drawNs = 0;
    findLaunch(app, launchNs, drawNs);
    return app;
}

CpuLoadMeter::CpuLoadMeter(MeterInfo info) : Meter(std::move(info)) {}

// The counters run since boot, so the load is the growth between two calls. From busy 200 of 1000
// to busy 350 of 1500, it is 150 * 100 / 500 = 30 percent. The file is read before locking, so
// busyPercent never waits for it.
void CpuLoadMeter::collect() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (!(stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) ||
        cpu != "cpu") {
        LM_LOGE(kComponent, "unable to read /proc/stat");
        // The last totals are kept, so the next good sample measures from the last good one.
        std::lock_guard<std::mutex> lock(mMutex);
        mBusyPercent = -1;
        return;
    }
    const uint64_t idleAll = idle + iowait;
    const uint64_t total = user + nice + system + idleAll + irq + softirq + steal;
    const uint64_t busy = total - idleAll;
    std::lock_guard<std::mutex> lock(mMutex);
    // Requiring growth keeps the divisor above zero and its unsigned subtraction from wrapping.
    if (mLastTotal != 0 && total > mLastTotal) {
        mBusyPercent = static_cast<int32_t>((busy - mLastBusy) * 100 / (total - mLastTotal));
    } else if (total > 0) {
        mBusyPercent = static_cast<int32_t>(busy * 100 / total);  // first sample: since boot
    }
    mLastBusy = busy;
    mLastTotal = total;
}

int32_t CpuLoadMeter::busyPercent() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBusyPercent;
}

MemoryMeter::MemoryMeter(MeterInfo info) : Meter(std::move(info)) {}

void MemoryMeter::collect() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    int64_t available = -1;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) == 0) {
            // 13 is the length of "MemAvailable:"; extraction skips the padding and stops before
            // the unit.
            std::istringstream fields(line.substr(13));
            fields >> available;
            break;
        }
    }
    if (available < 0) {
        LM_LOGE(kComponent, "unable to read MemAvailable from /proc/meminfo");
    }
    // Also stores -1 when the line was not found, replacing an older reading.
    std::lock_guard<std::mutex> lock(mMutex);
    mAvailableKb = available;
}

int64_t MemoryMeter::availableKb() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAvailableKb;
}

LM_REGISTER_METER(LaunchLatencyMeter, "LaunchLatencyMeter");
LM_REGISTER_METER(CpuLoadMeter, "CpuLoadMeter");
LM_REGISTER_METER(MemoryMeter, "MemoryMeter");
