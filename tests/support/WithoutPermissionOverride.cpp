/*
 * Clears three effective capability bits of the calling thread by raw system calls and restores
 * the saved sets on destruction, which must happen on the same thread.
 */
#include "WithoutPermissionOverride.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace lm::test {

WithoutPermissionOverride::WithoutPermissionOverride() {
    if (syscall(SYS_capget, &mHeader, mSaved) != 0) {
        return;
    }
    __user_cap_data_struct reduced[2] = {mSaved[0], mSaved[1]};
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // CAP_FOWNER is 3, so it clears bit 3 of word 0.
        reduced[capability / 32].effective &= ~(1u << (capability % 32));
    }
    mDropped = syscall(SYS_capset, &mHeader, reduced) == 0;
}

WithoutPermissionOverride::~WithoutPermissionOverride() {
    if (mDropped) {
        syscall(SYS_capset, &mHeader, mSaved);
    }
}

}  // namespace lm::test
