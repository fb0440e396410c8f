// How lmhost shows hint ids: upper-case hex with a 0x prefix ("0x1A2B").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace lm::host {

inline std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(value));
    return text;
}

}  // namespace lm::host
