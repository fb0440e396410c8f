// One trigger: a hint from the host, or a feedback request, as the module and the features see it.
//
// A plain copyable value that owns its text and argument vector. Built by the module on the host's
// thread from the host message, then copied to the core thread, to every feature registered for
// the hint id, and to the feature's meters. `data` is the host's pointer of a feedback request and
// is never owned.
#pragma once

#include <lm/Export.h>

#include <cstdint>
#include <string>
#include <vector>

struct norv_msg_t;

class LM_EXPORT AsyncTriggerPayload {
  public:
    // The record's own size as the host interface reports it in `size`.
    static constexpr uint16_t kRecordSize = 112;

    // Hint id 0 and hint type -1 (any type): also the stop payload of the meters.
    AsyncTriggerPayload();

    // Copies the fields of a host message. Never throws: a null or incompatible message is logged
    // and leaves an all-zero record (`size` 0); the arguments are taken only when the message's
    // count fits the host's limit, and then `args` has exactly that limit's length.
    explicit AsyncTriggerPayload(const norv_msg_t* msg);

    uint32_t asyncId = 0;
    int32_t asyncType = -1;
    std::string text;
    int32_t param2 = 0;
    int32_t param3 = 0;
    int32_t param4 = 0;
    int64_t timestamp = 0;  // nanoseconds of the monotonic clock
    int32_t param1 = 0;
    int32_t param5 = 0;
    int32_t param6 = 0;
    uint32_t numArgs = 0;
    uint16_t param7 = 0;
    uint16_t size = 0;
    std::vector<int32_t> args;
    void* data = nullptr;
};
