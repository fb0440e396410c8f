// The feature XML parser on arbitrary text, as start-up uses it: the text constructor, then
// getFeatureLibName and getFeatureInfo.
//
// Input: one byte that chooses the host's vendor object (none, or one whose target name is empty,
// "lowend" or "OtherTarget"), then the XML text. std::out_of_range from an integer text beyond 32
// bits is the parser's documented outcome; any other exception, crash or broken invariant of the
// record is a finding.
#include <lm/DynamicLoader.h>
#include <lm/FeatureXML.h>
#include <lm/HostApi.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzCheck.h"

namespace {

class FuzzEngine : public HostEngine {
  public:
    explicit FuzzEngine(const char* target) : mTarget(target) {}
    const char* getTargetName() const override { return mTarget; }

  private:
    const char* mTarget;
};

FuzzEngine kEmptyTarget("");
FuzzEngine kLowEnd("lowend");
FuzzEngine kOtherTarget("OtherTarget");
HostEngine* const kVendors[] = {nullptr, &kEmptyTarget, &kLowEnd, &kOtherTarget};

// What the parser promises about any record it returns.
void checkRecord(const FeatureInfo& info) {
    for (const auto& [id, types] : info.triggers) {
        (void)id;
        lm::fuzz::check(!types.empty(), "a trigger id without types");
        for (int32_t type : types) {
            lm::fuzz::check(type >= AsyncInfo::kAnyType, "a negative type other than -1");
        }
    }
    for (const MeterInfo& meter : info.meters) {
        for (const AsyncInfo& trigger : meter.triggers) {
            auto found = info.triggers.find(trigger.asyncId);
            lm::fuzz::check(found != info.triggers.end() && found->second.count(trigger.asyncType),
                            "a meter trigger missing from the feature's triggers");
        }
    }
    for (const auto& [name, arrays] : info.profiles) {
        (void)name;
        for (const auto& values : arrays) {
            lm::fuzz::check(!values.empty(), "an empty profile list");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lm::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    constexpr size_t kVendorCount = sizeof(kVendors) / sizeof(kVendors[0]);
    DynamicLoader::getInstance()->mCurrVendor.store(kVendors[data[0] % kVendorCount],
                                                    std::memory_order_release);
    // The text ends at its first NUL, as for any C string the parser is given.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    FeatureXML xml(text.c_str());
    (void)xml.getFeatureLibName();
    try {
        checkRecord(xml.getFeatureInfo());
    } catch (const std::out_of_range&) {
        // An integer text beyond 32 bits: the documented outcome.
    }
    return 0;
}
