// The per-application state that a feature keeps in its state store (FeatureState).
//
// The numbers are what the database stores (4 bytes, native byte order) and what the transition
// table of FeatureState compares; a plug-in may pass any value, but only those below take part in
// transitions.
#pragma once

#include <cstdint>

enum AppState : uint32_t {
    kAppState0 = 0,  // the default: a new row holds it, and readState returns it when unknown
    kAppState1 = 1,
    kAppState2 = 2,
    kAppState3 = 3,
    kAppState4 = 4,
    kAppState5 = 5,
    kAppState98 = 98,
    kAppState99 = 99,  // a dead end: no transition leads out of it
};
