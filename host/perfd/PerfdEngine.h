// The host's vendor performance object, handed out by libmovra-perfd.so through
// obtainHostEngine(). Its argument limit and target name come from the environment:
//   LM_HOST_NUM_MAX_ARGS  decimal 0..65535, default 32 (an invalid value is reported on stderr and
//                         the default used)
//   LM_HOST_TARGET        the target name, default empty
// Both are read once, when the object is first obtained.
#pragma once

#include <lm/HostApi.h>

#include <cstdint>
#include <string>

namespace lm::host {

class __attribute__((visibility("default"))) PerfdEngine final : public HostEngine {
  public:
    static constexpr uint16_t kDefaultNumMaxArgs = 32;

    PerfdEngine(uint16_t maxArgs, std::string targetName);

    const char* getTargetName() const override { return mTargetName.c_str(); }

    // Parses a plain decimal count (digits only) in 0..65535 into `value`; false for anything else,
    // leaving `value` unchanged.
    static bool parseNumMaxArgs(const char* text, uint16_t& value);

    // An engine configured from LM_HOST_NUM_MAX_ARGS and LM_HOST_TARGET.
    static PerfdEngine* fromEnvironment();

  private:
    std::string mTargetName;
};

}  // namespace lm::host

// The one engine of the process, created on first call and never destroyed. Null only when it
// cannot be allocated.
extern "C" __attribute__((visibility("default"))) HostEngine* obtainHostEngine();
