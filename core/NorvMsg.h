// The host's message: a 672-byte little-endian structure passed by pointer to
// perfmodule_submit_request. The module reads only the named fields; the reserved ones are the
// host's.
#pragma once

#include <cstddef>
#include <cstdint>

struct norv_msg_t {
    static constexpr uint16_t kSize = 672;
    static constexpr int kMaxArgs = 97;
    static constexpr size_t kTextSize = 224;

    uint16_t numArgs;
    uint16_t reserved0;
    int32_t param1;
    int32_t reserved1;
    int32_t param2;
    int32_t args[kMaxArgs];
    int32_t param3;
    int32_t param4;
    uint32_t asyncId;
    int32_t asyncType;
    uint8_t reserved2[12];
    char text[kTextSize];  // NUL-terminated unless all 224 bytes are used
    int32_t param5;
    int32_t param6;
    uint16_t param7;
    uint16_t size;  // must be kSize
    uint8_t reserved3[4];
};

static_assert(sizeof(norv_msg_t) == norv_msg_t::kSize, "norv_msg_t is the host's 672-byte format");
static_assert(offsetof(norv_msg_t, numArgs) == 0);
static_assert(offsetof(norv_msg_t, param1) == 4);
static_assert(offsetof(norv_msg_t, param2) == 12);
static_assert(offsetof(norv_msg_t, args) == 16);
static_assert(offsetof(norv_msg_t, param3) == 404);
static_assert(offsetof(norv_msg_t, param4) == 408);
static_assert(offsetof(norv_msg_t, asyncId) == 412);
static_assert(offsetof(norv_msg_t, asyncType) == 416);
static_assert(offsetof(norv_msg_t, text) == 432);
static_assert(offsetof(norv_msg_t, param5) == 656);
static_assert(offsetof(norv_msg_t, param6) == 660);
static_assert(offsetof(norv_msg_t, param7) == 664);
static_assert(offsetof(norv_msg_t, size) == 666);
