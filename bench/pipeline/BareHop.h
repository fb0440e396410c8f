// The core's hop in the bare pipelines: one thread takes each record from the first queue and
// moves it on into the second, as the core moves the trigger into its one feature's queue.
#pragma once

#include <utility>

#include "BareQueue.h"
#include "BareRecord.h"

namespace lm::bench {

// Relays records from `from` to `to` until it has passed the exit record on.
inline void relayRecords(BareQueue<BareRecord>& from, BareQueue<BareRecord>& to) {
    for (;;) {
        BareRecord record = from.pop();
        const bool exit = record.exit;
        to.push(std::move(record));
        if (exit) {
            return;
        }
    }
}

}  // namespace lm::bench
