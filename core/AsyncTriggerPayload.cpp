/*
 * Builds a payload from a host message: the constructor rejects a null pointer or a foreign size,
 * asks the current vendor for its argument limit, then copies the fields and after them the
 * arguments. That order matters, because copyFields zeroes numArgs and copyArgs raises it only for
 * an accepted count. A std::exception during copying is logged and not passed on.
 */
#include <lm/AsyncTriggerPayload.h>

#include <lm/DynamicLoader.h>
#include <lm/ForcedUnwind.h>
#include <lm/Log.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "NorvMsg.h"

namespace {

constexpr char kComponent[] = "AsyncData: ";
constexpr char kFunction[] = "AsyncTriggerPayload";

void copyFields(const norv_msg_t& msg, AsyncTriggerPayload& payload) {
    payload.asyncId = msg.asyncId;
    payload.asyncType = msg.asyncType;
    // strnlen stops at the array's end, so text that fills it without a terminator is still read
    // within bounds.
    payload.text.assign(msg.text, strnlen(msg.text, norv_msg_t::kTextSize));
    payload.param2 = msg.param2;
    payload.param3 = msg.param3;
    payload.param4 = msg.param4;
    payload.param1 = msg.param1;
    payload.param5 = msg.param5;
    payload.param6 = msg.param6;
    payload.param7 = msg.param7;
    payload.size = AsyncTriggerPayload::kRecordSize;
    payload.numArgs = 0;
    payload.timestamp = 0;
    payload.data = nullptr;
}

// The arguments are taken only when the message's count fits both the host's limit and the
// message's own array; `args` then has the host's limit as its length, zero-filled past the count.
void copyArgs(const norv_msg_t& msg, uint16_t numMaxArgs, AsyncTriggerPayload& payload) {
    if (msg.numArgs > numMaxArgs || msg.numArgs > norv_msg_t::kMaxArgs) {
        return;
    }
    // With a limit of 4 and 2 arguments, `args` becomes the two values and two zeros, and numArgs
    // is 2. Should this allocation throw, numArgs is still 0.
    payload.args.assign(numMaxArgs, 0);
    payload.numArgs = msg.numArgs;
    std::copy(msg.args, msg.args + msg.numArgs, payload.args.begin());
}

}  // namespace

AsyncTriggerPayload::AsyncTriggerPayload() = default;

AsyncTriggerPayload::AsyncTriggerPayload(const norv_msg_t* msg) : asyncType(0) {
    if (msg == nullptr) {
        LM_LOGE(kComponent, "Error: msg is null");
        return;
    }
    if (msg->size != norv_msg_t::kSize) {
        LM_LOGE(kComponent, "norv_msg_t is not compatible. Hence, Discarding Request.");
        return;
    }
    // Stays 0 without a vendor, so a message carrying arguments keeps its other fields but loses
    // those.
    uint16_t numMaxArgs = 0;
    const HostEngine* vendor = DynamicLoader::getInstance()->currentVendor();
    if (vendor == nullptr) {
        LM_LOGE(kComponent, "mCurrVendor is null!! Can't update numMaxArgs.");
    } else {
        numMaxArgs = vendor->numMaxArgs;
    }
    try {
        copyFields(*msg, *this);
        copyArgs(*msg, numMaxArgs, *this);
    } catch (const std::exception& e) {
        LM_LOGE_CAUGHT(kComponent, lm::kCaughtException, e.what(), kFunction);
    } catch (...) {
        LM_RETHROW_FORCED_UNWIND();
        text.clear();
        LM_LOGE_CAUGHT(kComponent, lm::kCaughtException, nullptr, kFunction);
    }
}
