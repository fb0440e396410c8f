// A plug-in library that cannot be opened with immediate binding: it needs a function that no
// library defines. Built under the names of a meter library and of a feature library.
#include <lm/Feature.h>
#include <lm/PluginRegistration.h>

extern "C" int lmFaultSymbolThatNobodyDefines();

namespace {

class UnresolvedFeature : public Feature {
  public:
    explicit UnresolvedFeature(FeatureInfo info) : Feature(std::move(info)) {
        lmFaultSymbolThatNobodyDefines();
    }
};

}  // namespace

LM_REGISTER_FEATURE(UnresolvedFeature, "ProbeC");
