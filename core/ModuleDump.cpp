#include "ModuleDump.h"

#include <lm/ForcedUnwind.h>
#include <lm/Version.h>

#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "HookWatchdog.h"
#include "ModuleStats.h"

namespace lm {

namespace {

// Relaxed is enough because each counter is reported by itself: a value is never torn, but two
// loads in a row say nothing about the order of the events behind them.
uint64_t load(const std::atomic<uint64_t>& counter) {
    return counter.load(std::memory_order_relaxed);
}

// Whole microseconds, rounded down: 1999 ns becomes 1 and 999 ns becomes 0, so a hook can show
// calls with a total of 0.
Json::UInt64 us(uint64_t ns) {
    return static_cast<Json::UInt64>(ns / 1000);
}

// Queued = counted in minus taken out, read so that it is never negative.
uint64_t queued(uint64_t in, uint64_t out, uint64_t lost) {
    // Counters can advance between the caller's loads, so out + lost may overtake in, and a plain
    // unsigned subtraction would wrap to a huge number. With in 10, out 7 and lost 1 the depth is
    // 2; with in 7, out 7 and lost 1 it is 0.
    return in > out + lost ? in - out - lost : 0;
}

Json::Value timing(const HookTiming& hook) {
    Json::Value value;
    value["calls"] = static_cast<Json::UInt64>(load(hook.calls));
    value["totalUs"] = us(load(hook.totalNs));
    value["maxUs"] = us(load(hook.maxNs));
    return value;
}

// A hook's timing with the p50/p99 of its histogram: bucket bounds, never above the longest run.
Json::Value timing(const HookTiming& hook, const LatencyHistogram& histogram) {
    Json::Value value = timing(hook);
    const uint64_t maxUs = load(hook.maxNs) / 1000;
    value["p50Us"] = static_cast<Json::UInt64>(std::min(histogram.quantileUs(0.5), maxUs));
    value["p99Us"] = static_cast<Json::UInt64>(std::min(histogram.quantileUs(0.99), maxUs));
    return value;
}

Json::Value featureJson(const FeatureStats& stats) {
    Json::Value feature;
    Json::Value& delivery = feature["delivery"];
    const uint64_t handed = load(stats.handed);
    const uint64_t delivered = load(stats.delivered);
    const uint64_t lost = load(stats.lost);
    delivery["stored"] = static_cast<Json::UInt64>(handed);
    delivery["delivered"] = static_cast<Json::UInt64>(delivered);
    delivery["overflows"] = static_cast<Json::UInt64>(load(stats.overflows));
    delivery["lost"] = static_cast<Json::UInt64>(lost);
    delivery["depth"] = static_cast<Json::UInt64>(queued(handed, delivered, lost));
    delivery["limit"] = stats.limit.load(std::memory_order_relaxed);
    delivery["stopped"] = stats.deliveryStopped.load(std::memory_order_relaxed);

    feature["runAsync"] = timing(stats.runAsync, stats.runAsyncLatency);
    feature["constructor"] = timing(stats.constructor);

    Json::Value& idle = feature["idle"];
    idle["runs"] = static_cast<Json::UInt64>(load(stats.idleRuns));
    idle["totalUs"] = us(load(stats.idleTotalNs));
    idle["maxUs"] = us(load(stats.idleMaxNs));
    idle["displayOnWaitUs"] = us(load(stats.displayOnWaitNs));
    feature["periodic"] = timing(stats.periodic, stats.periodicLatency);
    feature["periodic"]["runs"] = static_cast<Json::UInt64>(load(stats.periodicRuns));
    feature["periodic"]["enabled"] = stats.periodicEnabled.load(std::memory_order_relaxed);
    feature["feedback"]["answers"] = static_cast<Json::UInt64>(load(stats.feedbackAnswers));
    feature["feedback"]["getData"] = timing(stats.getData, stats.getDataLatency);

    Json::Value& meters = feature["meters"];
    meters["metaMeter"] = stats.hasMetaMeter.load(std::memory_order_relaxed);
    meters["configured"] = stats.metersConfigured.load(std::memory_order_relaxed);
    meters["created"] = stats.metersCreated.load(std::memory_order_relaxed);
    meters["cyclesStarted"] = static_cast<Json::UInt64>(load(stats.cyclesStarted));
    meters["cyclesCompleted"] = static_cast<Json::UInt64>(load(stats.cyclesCompleted));
    meters["cyclesSuperseded"] = static_cast<Json::UInt64>(load(stats.cyclesSuperseded));
    meters["refused"]["-4"] = static_cast<Json::UInt64>(load(stats.refusedBothBusy));
    meters["refused"]["-5"] = static_cast<Json::UInt64>(load(stats.refusedNotCollecting));
    meters["refused"]["-6"] = static_cast<Json::UInt64>(load(stats.refusedAppState));
    meters["collect"] = timing(stats.collect, stats.collectLatency);
    meters["handleMeterData"] = timing(stats.handleMeterData, stats.handleMeterDataLatency);

    Json::Value& store = feature["store"];
    store["database"] = stats.hasDatabase.load(std::memory_order_relaxed);
    store["reads"] = static_cast<Json::UInt64>(load(stats.stateReads));
    store["writes"] = static_cast<Json::UInt64>(load(stats.stateWrites));
    store["refusedTransitions"] = static_cast<Json::UInt64>(load(stats.refusedTransitions));
    store["failedWrites"] = static_cast<Json::UInt64>(load(stats.failedWrites));

    Json::Value& exceptions = feature["exceptions"];
    exceptions = Json::Value(Json::objectValue);
    lm::LockGuard lock(stats.textMutex);
    delivery["stopReason"] = stats.deliveryStopReason;
    for (size_t hook = 0; hook < FeatureStats::kHookCount; ++hook) {
        const HookExceptions& thrown = stats.exceptions[hook];
        const uint64_t count = load(thrown.count);
        if (count > 0) {
            Json::Value& entry = exceptions[HookWatchdog::hookName(FeatureStats::Hook(hook))];
            entry["count"] = static_cast<Json::UInt64>(count);
            entry["last"] = thrown.last;
        }
    }
    meters["missing"] = Json::Value(Json::arrayValue);
    for (const std::string& name : stats.missingMeters) {
        meters["missing"].append(name);
    }
    meters["threads"] = Json::Value(Json::arrayValue);
    for (const std::string& thread : stats.meterThreads) {
        meters["threads"].append(thread);
    }
    return feature;
}

Json::Value moduleJson() {
    ModuleStats& stats = ModuleStats::instance();
    Json::Value module;
    module["version"] = LM_VERSION_STRING;
    const ModuleStats::Phase phase = stats.phase();
    module["phase"] = ModuleStats::phaseName(phase);
    module["ready"] = phase == ModuleStats::Phase::kReady;
    module["stopping"] =
        phase == ModuleStats::Phase::kStopping || phase == ModuleStats::Phase::kShutDown;
    Json::Value& hints = module["hints"];
    hints["accepted"] = static_cast<Json::UInt64>(load(stats.accepted));
    hints["refusedNotReady"] = static_cast<Json::UInt64>(load(stats.refusedNotReady));
    hints["refusedStopped"] = static_cast<Json::UInt64>(load(stats.refusedStopped));
    Json::Value& queue = module["triggerQueue"];
    const uint64_t accepted = load(stats.accepted);
    const uint64_t dispatched = load(stats.dispatched);
    const uint64_t lost = load(stats.triggersLost);
    queue["name"] = "LMTriggerQ";
    queue["limit"] = stats.triggerLimit.load(std::memory_order_relaxed);
    queue["dispatched"] = static_cast<Json::UInt64>(dispatched);
    queue["depth"] = static_cast<Json::UInt64>(queued(accepted, dispatched, lost));
    queue["overflows"] = static_cast<Json::UInt64>(load(stats.triggerOverflows));
    queue["lost"] = static_cast<Json::UInt64>(lost);
    Json::Value& feedback = module["feedback"];
    feedback["answers"] = Json::Value(Json::objectValue);
    for (uint32_t id = ModuleStats::kFirstFeedbackId; id <= ModuleStats::kLastFeedbackId; ++id) {
        const uint64_t answers = load(stats.feedbackAnswers[id - ModuleStats::kFirstFeedbackId]);
        if (answers > 0) {
            char key[16];
            std::snprintf(key, sizeof key, "0x%x", id);
            feedback["answers"][key] = static_cast<Json::UInt64>(answers);
        }
    }
    feedback["failures"] = static_cast<Json::UInt64>(load(stats.feedbackFailures));
    Json::Value& sync = module["sync"];
    sync["requests"] =
        static_cast<Json::UInt64>(stats.syncRequests.load(std::memory_order_acquire));
    sync["lastAnswer"] = stats.lastSyncAnswer.load(std::memory_order_relaxed);
    module["exceptions"] = static_cast<Json::UInt64>(load(stats.entryExceptions));
    module["runningHooks"] = Json::Value(Json::arrayValue);
    for (const std::string& hook : HookWatchdog::instance().runningHooks()) {
        module["runningHooks"].append(hook);
    }
    return module;
}

// "name N, name N" of the members of `object` that are numbers, in its order.
std::string numbers(const Json::Value& object, const char* const* names, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // A const lookup of an absent name yields a null value, whose text is empty, so a misspelt
        // name prints with no number after it and raises no error.
        text += (i == 0 ? "" : ", ") + std::string(names[i]) + " " + object[names[i]].asString();
    }
    return text;
}

// Deduces the count from a braced list of literals, so callers need not keep one in step:
// {"calls", "totalUs", "maxUs"} gives N = 3.
template <size_t N>
std::string numbers(const Json::Value& object, const char* const (&names)[N]) {
    return numbers(object, names, N);
}

void featureText(std::ostringstream& out, const std::string& name, const Json::Value& f) {
    out << "\nfeature " << name << "\n";
    const Json::Value& delivery = f["delivery"];
    out << "  delivery: "
        << numbers(delivery, {"stored", "delivered", "depth", "limit", "overflows", "lost"});
    if (delivery["stopped"].asBool()) {
        out << "; stopped after an exception: " << delivery["stopReason"].asString();
    }
    out << "\n  runAsync: "
        << numbers(f["runAsync"], {"calls", "totalUs", "maxUs", "p50Us", "p99Us"}) << "\n";
    for (const std::string& hook : f["exceptions"].getMemberNames()) {
        out << "  exceptions in " << hook << ": " << f["exceptions"][hook]["count"].asString()
            << ", last: " << f["exceptions"][hook]["last"].asString() << "\n";
    }
    out << "  idle: " << numbers(f["idle"], {"runs", "totalUs", "displayOnWaitUs"})
        << "; periodic runs " << f["periodic"]["runs"].asString() << "; feedback answers "
        << f["feedback"]["answers"].asString() << "\n";
    const Json::Value& meters = f["meters"];
    // A feature without a meta meter gets no meter lines here, although the JSON form still
    // carries its meters object.
    if (meters["metaMeter"].asBool()) {
        out << "  meters: " << numbers(meters, {"configured", "created"});
        if (!meters["missing"].empty()) {
            out << ", missing";
            for (const Json::Value& missing : meters["missing"]) {
                out << " " << missing.asString();
            }
        }
        out << "; cycles: "
            << numbers(meters, {"cyclesStarted", "cyclesCompleted", "cyclesSuperseded"})
            << "; refused: " << numbers(meters["refused"], {"-4", "-5", "-6"}) << "\n"
            << "  collect: " << numbers(meters["collect"], {"calls", "totalUs", "maxUs"})
            << "; handleMeterData: "
            << numbers(meters["handleMeterData"], {"calls", "totalUs", "maxUs"}) << "\n";
        for (const Json::Value& thread : meters["threads"]) {
            out << "  meter thread " << thread.asString() << "\n";
        }
    }
    const Json::Value& store = f["store"];
    out << "  store: database " << (store["database"].asBool() ? "yes" : "no") << ", "
        << numbers(store, {"reads", "writes", "refusedTransitions", "failedWrites"}) << "\n";
}

Json::Value document() {
    Json::Value root;
    root["module"] = moduleJson();
    root["features"] = Json::Value(Json::objectValue);
    // The pointers stay usable after features() has released its lock, because ModuleStats keeps
    // each FeatureStats it has added and is itself never destroyed.
    for (const FeatureStats* stats : ModuleStats::instance().features()) {
        // Two features of one name: the later one is shown as "<name>#2", and so on.
        std::string key = stats->name;
        // Tries suffixes until one is free: three features named net become net, net#2 and net#3.
        // Without this, a later feature would overwrite the entry of an earlier one.
        for (int n = 2; root["features"].isMember(key); ++n) {
            key = stats->name + "#" + Json::valueToString(Json::LargestInt(n));
        }
        root["features"][key] = featureJson(*stats);
    }
    return root;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // A write may take only part of the data: if 4096 of 10000 bytes go out, the next round
        // sends the remaining 5904 from offset 4096. An interrupted call is repeated from the same
        // offset.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, since retrying without progress could loop forever. A full
        // non-blocking descriptor also ends here, possibly after part of the report has gone out.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string ModuleDump::json() {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, document()) + "\n";
}

std::string ModuleDump::text() {
    const Json::Value root = document();
    const Json::Value& module = root["module"];
    std::ostringstream out;
    out << "learning module " << module["version"].asString() << ": " << module["phase"].asString()
        << "\n"
        << "hints: " << numbers(module["hints"], {"accepted", "refusedNotReady", "refusedStopped"})
        << "\n"
        << "trigger queue " << module["triggerQueue"]["name"].asString() << ": "
        << numbers(module["triggerQueue"], {"limit", "dispatched", "depth", "overflows", "lost"})
        << "\n"
        << "feedback: failures " << module["feedback"]["failures"].asString();
    for (const std::string& id : module["feedback"]["answers"].getMemberNames()) {
        out << ", " << id << " " << module["feedback"]["answers"][id].asString();
    }
    out << "\nsync: " << numbers(module["sync"], {"requests", "lastAnswer"});
    out << "\nexceptions at the entry points: " << module["exceptions"].asString() << "\n";
    for (const Json::Value& hook : module["runningHooks"]) {
        out << "running: " << hook.asString() << "\n";
    }
    for (const std::string& name : root["features"].getMemberNames()) {
        featureText(out, name, root["features"][name]);
    }
    return out.str();
}

int ModuleDump::write(int fd, bool json) {
    try {
        // The parameter json hides the method of that name, hence the qualified call. The report
        // is built completely before the first byte is written, so an exception while building it
        // leaves fd untouched.
        return writeAll(fd, json ? ModuleDump::json() : text()) ? 0 : -1;
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        return -1;
    }
}

}  // namespace lm
