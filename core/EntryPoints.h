// The entry points a host calls (declared in the SDK's ModuleInterface.h), with the host message
// they take.
#pragma once

#include <lm/ModuleInterface.h>

#include "NorvMsg.h"
