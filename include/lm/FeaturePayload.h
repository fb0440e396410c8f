// The element of a feature's delivery queue: one trigger, or, with `exitFlag` set, the request to
// end the feature's delivery thread.
#pragma once

#include <lm/AsyncTriggerPayload.h>

#include <utility>

struct FeaturePayload : public AsyncTriggerPayload {
    FeaturePayload() = default;
    FeaturePayload(const AsyncTriggerPayload& payload, bool exit)
        : AsyncTriggerPayload(payload), exitFlag(exit) {}
    FeaturePayload(AsyncTriggerPayload&& payload, bool exit)
        : AsyncTriggerPayload(std::move(payload)), exitFlag(exit) {}

    bool exitFlag = false;
};
