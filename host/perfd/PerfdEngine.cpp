/*
 * Builds the process's single host engine from two environment variables. The first
 * obtainHostEngine call runs fromEnvironment, which reads the argument limit through
 * parseNumMaxArgs; once that succeeds, later calls return the same pointer.
 */
#include "PerfdEngine.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

static_assert(std::is_same_v<decltype(&obtainHostEngine), ObtainHostEngineFn>);

namespace lm::host {

PerfdEngine::PerfdEngine(uint16_t maxArgs, std::string targetName)
    : mTargetName(std::move(targetName)) {
    // Assigned here because a base class member cannot appear in the initializer list.
    numMaxArgs = maxArgs;
}

bool PerfdEngine::parseNumMaxArgs(const char* text, uint16_t& value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    uint32_t parsed = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        parsed = parsed * 10 + static_cast<uint32_t>(*c - '0');
        // Checked after each digit, so the sum cannot wrap: at most 65535 * 10 + 9. "65536" fails
        // at its last digit.
        if (parsed > UINT16_MAX) {
            return false;
        }
    }
    value = static_cast<uint16_t>(parsed);
    return true;
}

PerfdEngine* PerfdEngine::fromEnvironment() {
    uint16_t maxArgs = kDefaultNumMaxArgs;
    const char* maxArgsText = std::getenv("LM_HOST_NUM_MAX_ARGS");
    // An unset variable keeps the default silently; an empty one is reported.
    if (maxArgsText != nullptr && !parseNumMaxArgs(maxArgsText, maxArgs)) {
        std::fprintf(stderr,
                     "movra-perfd: LM_HOST_NUM_MAX_ARGS \"%s\" is not a decimal number in "
                     "0..65535; using %u\n",
                     maxArgsText, static_cast<unsigned>(kDefaultNumMaxArgs));
    }
    const char* target = std::getenv("LM_HOST_TARGET");
    return new (std::nothrow) PerfdEngine(maxArgs, target != nullptr ? target : "");
}

}  // namespace lm::host

HostEngine* obtainHostEngine() {
    // Leaked on purpose: the module reads it until the process ends. Building the target name may
    // throw; nothing may throw back into the module.
    try {
        // If construction throws, the next call tries again; a null result is kept.
        static HostEngine* engine = lm::host::PerfdEngine::fromEnvironment();
        return engine;
    } catch (...) {
        return nullptr;
    }
}
