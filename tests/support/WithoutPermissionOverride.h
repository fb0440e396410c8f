// Takes away the calling thread's right to override file permissions (held by root) while it
// lives, so that a test running as root meets read-only files and directories as others do.
#pragma once

#include <linux/capability.h>

namespace lm::test {

class WithoutPermissionOverride {
  public:
    // Drops CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER from the effective set; when the
    // thread's capabilities cannot be read or changed, nothing changes.
    WithoutPermissionOverride();
    // Gives back what was dropped.
    ~WithoutPermissionOverride();
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

  private:
    __user_cap_header_struct mHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct mSaved[2] = {};
    bool mDropped = false;
};

}  // namespace lm::test
