// What the registry probe plug-in's factory saw, for the registry tests.
#pragma once

#include <lm/FeatureInfo.h>

extern "C" {
// How often the probe's factory ran, and the record it received on its last call.
int registryProbeCalls();
const FeatureInfo* registryProbeLastInfo();
}
