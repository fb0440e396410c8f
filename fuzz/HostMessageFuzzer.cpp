// The host message on arbitrary bytes: AsyncTriggerPayload built from a norv_msg_t, as
// perfmodule_submit_request builds it, under an arbitrary host argument limit.
//
// Input: the host's numMaxArgs (2 bytes, little-endian), one flag byte, then the message bytes.
// Flags: bit 0 a vendor object is present (else numMaxArgs is not seen); bit 1 the buffer ends
// right after the `size` field (668 bytes: the message without its reserved tail, the least a
// host may pass); bit 2 the buffer starts at a page boundary instead of ending at one. The buffer
// lies between two inaccessible pages, so any read outside it faults. A message shorter than the
// input's share is zero-filled, with `size` 672 when the input does not reach that field, so that
// short inputs reach the copying. The record is checked field by field against the message.
#include <lm/AsyncTriggerPayload.h>
#include <lm/DynamicLoader.h>
#include <lm/HostApi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "NorvMsg.h"

namespace {

class FuzzEngine : public HostEngine {
  public:
    const char* getTargetName() const override { return ""; }
};

constexpr size_t kHeaderSize = 3;
constexpr size_t kShortSize = offsetof(norv_msg_t, size) + sizeof(uint16_t);

// Three pages: inaccessible, readable, inaccessible. Mapped once; the process is the fuzzer's.
uint8_t* readablePage(size_t& pageSize) {
    static size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    static uint8_t* page = [] {
        void* pages = mmap(nullptr, 3 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        lm::fuzz::check(pages != MAP_FAILED, "mmap of the guard pages");
        auto* middle = static_cast<uint8_t*>(pages) + size;
        lm::fuzz::check(mprotect(middle, size, PROT_READ | PROT_WRITE) == 0, "mprotect");
        return middle;
    }();
    pageSize = size;
    return page;
}

void checkPayload(const norv_msg_t& msg, const HostEngine* vendor, const AsyncTriggerPayload& p) {
    using lm::fuzz::check;
    check(p.timestamp == 0 && p.data == nullptr, "timestamp and data are left to the caller");
    if (msg.size != norv_msg_t::kSize) {
        check(p.size == 0 && p.asyncId == 0 && p.asyncType == 0 && p.text.empty() &&
                  p.args.empty() && p.numArgs == 0,
              "an incompatible message leaves an all-zero record");
        return;
    }
    check(p.size == AsyncTriggerPayload::kRecordSize, "size of a copied record");
    check(p.asyncId == msg.asyncId && p.asyncType == msg.asyncType, "id and type");
    check(p.param1 == msg.param1 && p.param2 == msg.param2 && p.param3 == msg.param3 &&
              p.param4 == msg.param4 && p.param5 == msg.param5 && p.param6 == msg.param6 &&
              p.param7 == msg.param7,
          "params");
    const size_t textLength = strnlen(msg.text, norv_msg_t::kTextSize);
    check(p.text.size() == textLength && std::memcmp(p.text.data(), msg.text, textLength) == 0,
          "text up to its NUL or all 224 bytes");
    const uint16_t numMaxArgs = vendor != nullptr ? vendor->numMaxArgs : 0;
    const bool taken = msg.numArgs <= numMaxArgs && msg.numArgs <= norv_msg_t::kMaxArgs;
    if (!taken) {
        check(p.args.empty() && p.numArgs == 0, "a count beyond a limit takes no arguments");
        return;
    }
    check(p.numArgs == msg.numArgs && p.args.size() == numMaxArgs, "args has the host's length");
    check(std::equal(msg.args, msg.args + msg.numArgs, p.args.begin()), "the message's arguments");
    check(std::all_of(p.args.begin() + msg.numArgs, p.args.end(), [](int32_t v) { return v == 0; }),
          "a zero tail");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lm::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) {
        return 0;
    }
    static FuzzEngine engine;
    engine.numMaxArgs = static_cast<uint16_t>(data[0] | data[1] << 8);
    const uint8_t flags = data[2];
    const HostEngine* vendor = (flags & 1) != 0 ? &engine : nullptr;
    DynamicLoader::getInstance()->mCurrVendor.store(vendor != nullptr ? &engine : nullptr,
                                                    std::memory_order_release);

    norv_msg_t msg{};
    const size_t given = std::min(size - kHeaderSize, sizeof(msg));
    std::memcpy(&msg, data + kHeaderSize, given);
    if (given < kShortSize) {
        msg.size = norv_msg_t::kSize;
    }
    const size_t bufferSize = (flags & 2) != 0 ? kShortSize : sizeof(msg);

    size_t pageSize = 0;
    uint8_t* page = readablePage(pageSize);
    uint8_t* buffer = (flags & 4) != 0 ? page : page + pageSize - bufferSize;
    std::memcpy(buffer, &msg, bufferSize);

    const AsyncTriggerPayload payload(reinterpret_cast<const norv_msg_t*>(buffer));
    checkPayload(msg, vendor, payload);
    return 0;
}
