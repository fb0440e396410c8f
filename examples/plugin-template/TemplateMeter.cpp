// The template's meter library: one meter class, registered under the name that feature
// configurations give in <Meter><Name>.
#include "TemplateMeter.h"

#include <utility>
#include <vector>

TemplateMeter::TemplateMeter(MeterInfo info) : Meter(std::move(info)) {}

void TemplateMeter::collect() {
    std::vector<AsyncTriggerPayload> updates;
    getAsyncUpdates(updates);  // the cycle's payloads, oldest first; they stay pending
    std::lock_guard<std::mutex> lock(mMutex);
    mApp = updates.empty() ? std::string() : updates.front().text;
    mPayloads = updates.size();
}

std::string TemplateMeter::app() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mApp;
}

size_t TemplateMeter::payloads() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPayloads;
}

LM_REGISTER_METER(TemplateMeter, "TemplateMeter");
