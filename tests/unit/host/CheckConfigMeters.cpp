// libmeters.so for the files of broken-configs/: registers the one meter class those files expect
// to find, CpuLoadMeter; check-config only asks whether a name is registered, so the factory makes
// nothing.
#include <lm/plugin.h>

namespace {

Meter* makeNothing(MeterInfo) {
    return nullptr;
}

}  // namespace

LM_REGISTER_METER_FACTORY("CpuLoadMeter", &makeNothing);
