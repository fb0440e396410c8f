// A feature plug-in for the core's tests. Its behaviour comes from its configuration's "Configs"
// entries, so that each test writes only XML:
//   Block=1            the first runAsync waits until the test opens the gate "<name>"
//   MaxQueue=N         delivery queue limit
//   Disabled=1         refuses creation
//   Throw=std|other    runAsync throws a standard / a non-standard exception
//   ThrowIdle=, ThrowPeriodic=, ThrowGetData=, ThrowMeterData=std|other
//                      likewise runAsyncIdle, runAsyncPeriodic, every getData and the meta
//                      meter's handleMeterData, each after recording its call
//   ThrowInCreate=1    the constructor throws std::runtime_error
//   Idle=1             has an idle task that records each run
//   Period=N           periodic runs every N ms
//   Answer=N           the answer of every getData: N in data.value, or N returned by the char**
//                      overload, which also writes "answer=N" (at most 32 bytes) into *out
//   DefaultGetData=1   getData keeps the base class's behaviour
//   WriteState=N       each runAsync first writes state N for the payload's text and records
//                      "state <name> <text> N -> <result>"
//   ReportThreads=1    each runAsync also records whether the periodic thread was started
//                      (reads mPeriodicThread: for hints delivered before shutdown begins)
// Everything it does is recorded through the test probe; "create" names the Answer when set, so
// that a test can tell apart two features of the same name.
#include <lm/Feature.h>
#include <lm/MetaMeter.h>
#include <lm/Meter.h>
#include <lm/PluginRegistration.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "probe/TestProbe.h"

namespace {

std::string setting(const FeatureInfo& info, const std::string& key) {
    auto entry = info.configs.find(key);
    return entry != info.configs.end() ? entry->second : std::string();
}

// Throws when `key` asks for it: "std" a std::runtime_error "probe <what> failed", "other" an int.
void throwIfAsked(const FeatureInfo& info, const std::string& key, const std::string& what) {
    const std::string kind = setting(info, key);
    if (kind == "std") {
        throw std::runtime_error("probe " + what + " failed");
    }
    if (kind == "other") {
        throw 42;
    }
}

std::string describe(const AsyncTriggerPayload& p) {
    std::ostringstream out;
    out << std::hex << "id=0x" << p.asyncId << std::dec << " type=" << p.asyncType
        << " text=" << p.text << " p1=" << p.param1 << " p2=" << p.param2 << " p3=" << p.param3
        << " p4=" << p.param4 << " p5=" << p.param5 << " p6=" << p.param6 << " p7=" << p.param7
        << " size=" << p.size << " numArgs=" << p.numArgs << " args=";
    for (size_t i = 0; i < p.args.size(); ++i) {
        out << (i == 0 ? "" : ",") << p.args[i];
    }
    out << " stamped=" << (p.timestamp > 0 ? 1 : 0);
    return out.str();
}

class RecordingIdleTask : public IdleTask {
  public:
    explicit RecordingIdleTask(std::string name) : mName(std::move(name)) {}
    void run(const std::atomic<bool>& stop) override {
        lm::probe::record("idle " + mName + " stop=" + (stop.load() ? "1" : "0"));
    }

  private:
    std::string mName;
};

// Records each completed collection cycle with the names of its meters.
class RecordingMetaMeter : public MetaMeter {
  public:
    RecordingMetaMeter(const FeatureInfo& info, FeatureState& state) : MetaMeter(info, state) {}
    ~RecordingMetaMeter() override { deleteMeterMgrs(); }
    void handleMeterData(std::vector<Meter*> meters) override {
        std::string names;
        for (const Meter* meter : meters) {
            names += " " + meter->mName;
        }
        lm::probe::record("meterdata " + mFeatureName + names);
        throwIfAsked(*mFeatureInfo, "ThrowMeterData", "handleMeterData");
    }
};

class ProbeFeature : public Feature {
  public:
    explicit ProbeFeature(FeatureInfo info) : Feature(std::move(info)) {
        if (setting(mFeatureInfo, "ThrowInCreate") == "1") {
            throw std::runtime_error("probe refuses to be built");
        }
        mDisabled = setting(mFeatureInfo, "Disabled") == "1";
        if (!setting(mFeatureInfo, "MaxQueue").empty()) {
            mMaxAsyncQueue = std::stoi(setting(mFeatureInfo, "MaxQueue"));
        }
        if (setting(mFeatureInfo, "Idle") == "1") {
            mIdleTask = new RecordingIdleTask(mName);
        }
        if (setting(mFeatureInfo, "Meters") == "1") {
            mMetaMeter = new RecordingMetaMeter(mFeatureInfo, mFeatureState);
        }
        if (!setting(mFeatureInfo, "Period").empty()) {
            mPeriodicEnabled = true;
            std::lock_guard<std::mutex> lock(mPeriodicMutex);
            mPeriodMs.store(std::stoi(setting(mFeatureInfo, "Period")));
            mPeriodicActive.store(true);
        }
        mAnswer = setting(mFeatureInfo, "Answer");
        mDefaultGetData = setting(mFeatureInfo, "DefaultGetData") == "1";
        lm::probe::record("create " + mName + (mAnswer.empty() ? "" : " answer=" + mAnswer));
    }

    ~ProbeFeature() override {
        lm::probe::record("destroy " + mName + " async=" + (mAsyncThread.joinable() ? "1" : "0") +
                          " periodic=" + (mPeriodicThread.joinable() ? "1" : "0"));
        delete mIdleTask;
        delete mMetaMeter;
    }

    void runAsync(AsyncTriggerPayload payload) override {
        lm::probe::record("run " + mName + " " + describe(payload));
        if (setting(mFeatureInfo, "ReportThreads") == "1") {
            lm::probe::record("threads " + mName +
                              " periodic=" + (mPeriodicThread.joinable() ? "1" : "0"));
        }
        if (setting(mFeatureInfo, "Block") == "1" && !mBlockedOnce) {
            mBlockedOnce = true;
            lm::probe::passGate(mName);
        }
        const std::string state = setting(mFeatureInfo, "WriteState");
        if (!state.empty()) {
            const int result =
                mFeatureState.writeState(payload.text, static_cast<AppState>(std::stoi(state)));
            lm::probe::record("state " + mName + " " + payload.text + " " + state + " -> " +
                              std::to_string(result));
        }
        const std::string toThrow = setting(mFeatureInfo, "Throw");
        if (toThrow == "std") {
            throw std::runtime_error("probe runAsync failed");
        }
        if (toThrow == "other") {
            throw 42;
        }
        Feature::runAsync(std::move(payload));
    }

    void runAsyncPeriodic(const std::atomic<bool>&) override {
        lm::probe::record("periodic " + mName);
        throwIfAsked(mFeatureInfo, "ThrowPeriodic", "runAsyncPeriodic");
    }

    void runAsyncIdle(const std::atomic<bool>& stop) override {
        Feature::runAsyncIdle(stop);
        throwIfAsked(mFeatureInfo, "ThrowIdle", "runAsyncIdle");
    }

    // Each call records its arguments; the operation's own result is kept apart from the answer
    // (-7) so that a test sees which of the two reaches the host.
    int getData(int id, char** out) override {
        std::ostringstream event;
        event << "getData " << mName << std::hex << " id=0x" << id
              << " out=" << (out != nullptr && *out != nullptr ? 1 : 0);
        lm::probe::record(event.str());
        throwIfAsked(mFeatureInfo, "ThrowGetData", "getData");
        if (mDefaultGetData) {
            return Feature::getData(id, out);
        }
        if (out != nullptr && *out != nullptr) {
            std::snprintf(*out, 32, "answer=%s", mAnswer.c_str());
        }
        return answer();
    }

    int getData(std::string& key, featureData& data, int arg) override {
        lm::probe::record("getData " + mName + " key=" + key + " arg=" + std::to_string(arg));
        throwIfAsked(mFeatureInfo, "ThrowGetData", "getData");
        if (mDefaultGetData) {
            return Feature::getData(key, data, arg);
        }
        data.value = answer();
        return -7;
    }

    int getData(std::string& key, featureData& data, int arg, int arg2) override {
        lm::probe::record("getData " + mName + " key=" + key + " arg=" + std::to_string(arg) +
                          " arg2=" + std::to_string(arg2));
        throwIfAsked(mFeatureInfo, "ThrowGetData", "getData");
        if (mDefaultGetData) {
            return Feature::getData(key, data, arg, arg2);
        }
        data.value = answer();
        return -7;
    }

  private:
    int answer() const { return mAnswer.empty() ? 0 : std::stoi(mAnswer); }

    bool mBlockedOnce = false;
    std::string mAnswer;
    bool mDefaultGetData = false;
};

}  // namespace

LM_REGISTER_FEATURE(ProbeFeature, "ProbeA");
LM_REGISTER_FEATURE(ProbeFeature, "ProbeB");
LM_REGISTER_FEATURE(ProbeFeature, "ProbeC");
LM_REGISTER_FEATURE(ProbeFeature, "ProbeD");
// The names that the feedback requests ask for.
LM_REGISTER_FEATURE(ProbeFeature, "AppClassifier");
LM_REGISTER_FEATURE(ProbeFeature, "DuvuzOzoduz");
LM_REGISTER_FEATURE(ProbeFeature, "VoduvavodUvadurid");
LM_REGISTER_FEATURE(ProbeFeature, "KOVA");
LM_REGISTER_FEATURE(ProbeFeature, "PreferredApps");

// Records when the library is finally unloaded, that is when every handle to it was closed.
__attribute__((destructor)) static void probeFeatureLibraryUnloaded() {
    lm::probe::record("unload libprobefeature.so");
}
