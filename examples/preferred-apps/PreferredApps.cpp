// PreferredApps: learns which applications the user launches most.
//
// - runAsync (delivery thread) adds one to the launch score of the application of every
//   VENDOR_HINT_ACTIVITY_START, except the configured SpuriousHintApps and IgnoredApps.
// - Periodic work (every Configs/AgingPeriodMs) multiplies every score by Configs/AgingPercent,
//   so that old habits fade; scores that fall below 0.05 are dropped.
// - The idle task (display off while charging) ranks the applications by score; it checks the stop
//   flag between steps and keeps the previous ranking when stopped.
// - Feedback questions 0x1604..0x1607 write the top applications of the last ranking, comma
//   separated, into the host's buffer: 0x1604 up to Configs/TopCount names, 0x1605 one, 0x1606 two,
//   0x1607 three. The answer is the number of names written.
//
// Threads: runAsync, runAsyncPeriodic, the idle task and getData run on four threads; mMutex
// guards mScores and mRanking. The ranking is computed on a copy, without the lock.
#include <lm/plugin.h>

#include "examples/ExampleSettings.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr char kComponent[] = "PreferredApps";
// The questions this feature answers (lm/HintIds.h, through lm/plugin.h).
constexpr int kFirstQuestion = lm::kFeedbackPreferredAppsFirst;
constexpr int kLastQuestion = lm::kFeedbackPreferredAppsLast;
constexpr size_t kReplyBytes = 256;  // the host's reply buffer holds at least this much
constexpr double kDropBelow = 0.05;

bool contains(const std::vector<std::string>& apps, const std::string& app) {
    return std::find(apps.begin(), apps.end(), app) != apps.end();
}

class PreferredApps;

class RankingTask : public IdleTask {
  public:
    explicit RankingTask(PreferredApps& owner) : mOwner(owner) {}
    void run(const std::atomic<bool>& stop) override;

  private:
    PreferredApps& mOwner;
};

class PreferredApps : public Feature {
  public:
    explicit PreferredApps(FeatureInfo info) : Feature(std::move(info)), mRankingTask(*this) {
        mTopCount =
            std::max<int32_t>(1, examples::intSetting(mFeatureInfo, "TopCount", 3, kComponent));
        mAgingPercent = std::clamp<int32_t>(
            examples::intSetting(mFeatureInfo, "AgingPercent", 90, kComponent), 0, 100);
        mIdleTask = &mRankingTask;
        const int32_t periodMs =
            examples::intSetting(mFeatureInfo, "AgingPeriodMs", 1000, kComponent);
        if (periodMs > 0) {
            mPeriodicEnabled = true;
            std::lock_guard<std::mutex> lock(mPeriodicMutex);
            mPeriodMs.store(periodMs);
            mPeriodicActive.store(true);
            mPeriodicCv.notify_all();
        }
    }

    ~PreferredApps() override { mIdleTask = nullptr; }

    void runAsync(AsyncTriggerPayload payload) override {
        if (payload.asyncId != lm::VENDOR_HINT_ACTIVITY_START || payload.text.empty() ||
            contains(mFeatureInfo.spuriousHintApps, payload.text) ||
            contains(mFeatureInfo.ignoredApps, payload.text)) {
            return;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mScores[payload.text] += 1.0;
    }

    void runAsyncPeriodic(const std::atomic<bool>& /*flag*/) override {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto it = mScores.begin(); it != mScores.end();) {
            it->second = it->second * mAgingPercent / 100.0;
            it = it->second < kDropBelow ? mScores.erase(it) : std::next(it);
        }
    }

    int getData(int id, char** out) override {
        if (id < kFirstQuestion || id > kLastQuestion || out == nullptr || *out == nullptr) {
            return -1;
        }
        const size_t wanted = id == kFirstQuestion ? static_cast<size_t>(mTopCount)
                                                   : static_cast<size_t>(id - kFirstQuestion);
        std::string reply;
        int written = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (const std::string& app : mRanking) {
                if (static_cast<size_t>(written) == wanted) {
                    break;
                }
                const size_t needed = reply.size() + (written > 0 ? 1 : 0) + app.size();
                if (needed >= kReplyBytes) {
                    break;  // keep the terminating zero inside the buffer
                }
                reply += (written > 0 ? "," : "") + app;
                ++written;
            }
        }
        std::memcpy(*out, reply.c_str(), reply.size() + 1);
        return written;
    }

    // The idle task's work: ranks a copy of the scores, publishes it unless stopped.
    void rank(const std::atomic<bool>& stop) {
        std::vector<std::pair<std::string, double>> scores;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            scores.assign(mScores.begin(), mScores.end());
        }
        if (stop.load()) {
            return;
        }
        std::sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        std::vector<std::string> ranking;
        for (const auto& entry : scores) {
            if (stop.load()) {
                LM_LOGE(kComponent, "ranking stopped, keeping the previous one");
                return;
            }
            ranking.push_back(entry.first);
        }
        const std::string top = ranking.empty() ? std::string("none") : ranking.front();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mRanking = std::move(ranking);
        }
        LM_LOGE(kComponent, "ranked %zu apps, top %s", scores.size(), top.c_str());
    }

  private:
    RankingTask mRankingTask;
    int32_t mTopCount = 3;
    int32_t mAgingPercent = 90;
    std::mutex mMutex;
    std::unordered_map<std::string, double> mScores;  // guarded by mMutex
    std::vector<std::string> mRanking;                // guarded by mMutex
};

void RankingTask::run(const std::atomic<bool>& stop) {
    mOwner.rank(stop);
}

}  // namespace

LM_REGISTER_FEATURE(PreferredApps, "PreferredApps");
