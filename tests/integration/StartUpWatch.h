// The module's start-up as a host program sees it: whether the module has become ready, or its
// start-up has ended without that.
#pragma once

#include "ModuleHost.h"

namespace lm::test {

// Routes the platform's log through a watch for the messages with which start-up ends without
// the module becoming ready (the core thread was not made, or lmMain gave up), and notes the
// threads of the program. Call at the start of main, before the module is created and while no
// other thread of the program runs: the first thread started after these is the module's core
// thread. It replaces any other log sink.
void watchStartUp();

// Call after the module's init. Waits up to 60 s until the module accepts a hint that nobody
// listens to (true), or until start-up has ended without that (false): the log says so, or the
// core thread has ended. The end of the core thread decides even when the log says nothing the
// watch knows, so that a message that changed costs no wait; the lines logged so far then go to
// stderr, as they do when the 60 s pass.
bool waitUntilReady(const ModuleEntryPoints& module);

}  // namespace lm::test
