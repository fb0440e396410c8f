// The libmeters.so of lmhost check-plugin's test features: a meter that reports at once and one
// whose collect never returns.
#include <lm/plugin.h>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

class QuickMeter : public Meter {
  public:
    explicit QuickMeter(MeterInfo info) : Meter(std::move(info)) {}
    void collect() override {}
};

class StuckMeter : public Meter {
  public:
    explicit StuckMeter(MeterInfo info) : Meter(std::move(info)) {}
    void collect() override {
        static std::mutex mutex;
        static std::condition_variable never;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            never.wait(lock);
        }
    }
};

}  // namespace

LM_REGISTER_METER(QuickMeter, "QuickMeter");
LM_REGISTER_METER(StuckMeter, "StuckMeter");
