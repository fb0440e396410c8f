// The baselines' record of one hint: the fields the module's payload carries, copied from the
// host message the same way (text up to its terminator, the argument array at the host's limit),
// with no framework around it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "NorvMsg.h"

namespace lm::bench {

struct BareRecord {
    uint32_t id = 0;
    int32_t type = -1;
    std::string text;
    int32_t params[7] = {};
    int64_t timestamp = 0;
    uint32_t numArgs = 0;
    std::vector<int32_t> args;
    void* data = nullptr;
    bool exit = false;

    // `maxArgs` stands for the host's argument limit (32 in the substitute host).
    static BareRecord from(const norv_msg_t& msg, int64_t now, uint16_t maxArgs = 32) {
        BareRecord record;
        record.id = msg.asyncId;
        record.type = msg.asyncType;
        record.text.assign(msg.text, strnlen(msg.text, norv_msg_t::kTextSize));
        record.params[0] = msg.param1;
        record.params[1] = msg.param2;
        record.params[2] = msg.param3;
        record.params[3] = msg.param4;
        record.params[4] = msg.param5;
        record.params[5] = msg.param6;
        record.params[6] = msg.param7;
        record.timestamp = now;
        if (msg.numArgs <= maxArgs) {
            record.args.assign(maxArgs, 0);
            record.numArgs = msg.numArgs;
            std::copy(msg.args, msg.args + msg.numArgs, record.args.begin());
        }
        return record;
    }
};

}  // namespace lm::bench
