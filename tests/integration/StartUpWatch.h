// The module's start-up as a host program sees it: whether the module has become ready, or its
// start-up has ended without that, as the module's log says.
#pragma once

#include "ModuleHost.h"

namespace lm::test {

// Routes the platform's log through a watch for the messages with which start-up ends without
// the module becoming ready (the core thread was not made, or lmMain gave up). Call before the
// module is created; it replaces any other log sink.
void watchStartUp();

// Waits up to 60 s until the module accepts a hint that nobody listens to (true), or until the
// watched start-up has ended without that (false).
bool waitUntilReady(const ModuleEntryPoints& module);

}  // namespace lm::test
