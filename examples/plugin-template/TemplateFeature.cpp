// TemplateFeature: the smallest feature with a meta meter. Every accepted trigger starts a
// collection cycle of its one meter (TemplateMeter); each completed cycle moves the application
// from state 0 to state 1 in the feature's state database.
//
// Threads: runAsync runs on the feature's delivery thread; handleMeterData on the thread of the
// meter that reported last. The meta meter has two managers, so two cycles of one application can
// end at once: mStateMutex keeps each read of a state and the write that depends on it together
// (otherwise both read 0, and the second write, 1 -> 1, is refused).
#include <lm/plugin.h>

#include <mutex>
#include <utility>
#include <vector>

#include "TemplateMeter.h"

namespace {

constexpr char kComponent[] = "TemplateFeature";

class TemplateFeature;

// Hands every completed cycle to the feature.
class TemplateMetaMeter : public MetaMeter {
  public:
    TemplateMetaMeter(TemplateFeature& owner, const FeatureInfo& info, FeatureState& state)
        : MetaMeter(info, state), mOwner(owner) {}
    // Ends the meter threads before the owner's members go.
    ~TemplateMetaMeter() override { deleteMeterMgrs(); }
    void handleMeterData(std::vector<Meter*> meters) override;

  private:
    TemplateFeature& mOwner;
};

class TemplateFeature : public Feature {
  public:
    explicit TemplateFeature(FeatureInfo info) : Feature(std::move(info)) {
        // Built on the feature's own copies, which outlive the meta meter.
        mMetaMeter = new (std::nothrow) TemplateMetaMeter(*this, mFeatureInfo, mFeatureState);
    }

    ~TemplateFeature() override {
        delete mMetaMeter;  // first: no cycle reaches onCycle from here on
        mMetaMeter = nullptr;
    }

    void runAsync(AsyncTriggerPayload payload) override {
        LM_LOGE(kComponent, "hint 0x%x type %d for %s", payload.asyncId, payload.asyncType,
                payload.text.c_str());
        Feature::runAsync(std::move(payload));  // accepted hint types go to the meta meter
    }

    void onCycle(const std::vector<Meter*>& meters) {
        for (Meter* meter : meters) {
            auto* templateMeter = dynamic_cast<TemplateMeter*>(meter);
            if (templateMeter == nullptr) {
                continue;
            }
            const std::string app = templateMeter->app();
            LM_LOGE(kComponent, "cycle for %s, %zu payloads", app.c_str(),
                    templateMeter->payloads());
            // Only the transitions of the state table are accepted; 0 -> 1 is one of them.
            std::lock_guard<std::mutex> lock(mStateMutex);
            if (!app.empty() && mFeatureState.readState(app) == kAppState0 &&
                mFeatureState.writeState(app, kAppState1) == 0) {
                LM_LOGE(kComponent, "%s: state 0 -> 1", app.c_str());
            }
        }
    }

  private:
    std::mutex mStateMutex;
};

void TemplateMetaMeter::handleMeterData(std::vector<Meter*> meters) {
    mOwner.onCycle(meters);
}

}  // namespace

LM_REGISTER_FEATURE(TemplateFeature, "TemplateFeature");
