// libunresolved.so: a feature library that needs a function no library defines. Opened with lazy
// binding it loads; opened as start-up opens it (RTLD_NOW) it does not.
#include <lm/plugin.h>

extern "C" int lm_check_config_absent();

namespace {

Feature* makeNothing(FeatureInfo) {
    lm_check_config_absent();
    return nullptr;
}

}  // namespace

LM_REGISTER_FEATURE_FACTORY("Unresolved", &makeNothing);
