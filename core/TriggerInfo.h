// The element of the core's trigger queue: one trigger, or, with `exitFlag` set, the request to
// end the core thread's dispatch loop.
#pragma once

#include <lm/AsyncTriggerPayload.h>

#include <utility>

struct TriggerInfo : public AsyncTriggerPayload {
    TriggerInfo() = default;
    TriggerInfo(const AsyncTriggerPayload& payload, bool exit)
        : AsyncTriggerPayload(payload), exitFlag(exit) {}
    TriggerInfo(AsyncTriggerPayload&& payload, bool exit)
        : AsyncTriggerPayload(std::move(payload)), exitFlag(exit) {}

    bool exitFlag = false;
};
