// Marks the types and functions that the module exports to hosts and plug-ins. Everything else in
// the module is hidden.
#pragma once

#define LM_EXPORT __attribute__((visibility("default")))
