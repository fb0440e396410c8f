// The core's hop in the bare pipelines: one thread takes each record from the first queue and
// pushes a copy into the second, as the core copies the trigger for a feature.
#pragma once

#include <utility>

#include "BareQueue.h"
#include "BareRecord.h"

namespace lm::bench {

// Relays records from `from` to `to` until it has passed the exit record on.
inline void relayRecords(BareQueue<BareRecord>& from, BareQueue<BareRecord>& to) {
    for (;;) {
        BareRecord record = from.pop();
        BareRecord copy = record;
        bool exit = copy.exit;
        to.push(std::move(copy));
        if (exit) {
            return;
        }
    }
}

}  // namespace lm::bench
