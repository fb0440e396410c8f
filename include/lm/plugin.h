// The plug-in SDK: a feature or meter library includes only this header.
#pragma once

#include <lm/AsyncTriggerPayload.h>
#include <lm/DynamicLoader.h>
#include <lm/Export.h>
#include <lm/FeaturePayload.h>
#include <lm/HostApi.h>
#include <lm/Log.h>
