#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/reliability/owner_permissions.h"

namespace {

// Root passes over mode bits only through these capabilities.
constexpr int kOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

}  // namespace

bool drop_permission_overrides() {
  // Out of the bounding set first, or the exec would grant them again.
  for (const int cap : kOverrides) {
    if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
      return false;
    }
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : kOverrides) {
    __user_cap_data_struct& word = data[CAP_TO_INDEX(cap)];
    word.effective &= ~CAP_TO_MASK(cap);
    word.permitted &= ~CAP_TO_MASK(cap);
    word.inheritable &= ~CAP_TO_MASK(cap);
  }
  return syscall(SYS_capset, &header, data) == 0;
}
