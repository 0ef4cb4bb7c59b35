/*
 * Switches off two capability bits of the calling thread through the raw capget and capset system
 * calls. The constructor saves the sets it found before changing them, and the destructor writes
 * them back only if the change succeeded.
 */
#include "tests/support/without_dac_override.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace olm::test {

namespace {

bool GetCaps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

// The two capabilities have the numbers 1 and 2, so the mask is 6 and lies wholly in the first
// 32-bit word.
constexpr unsigned kDacBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

}  // namespace

TWithoutDacOverride::TWithoutDacOverride() {
  __user_cap_data_struct data[2]{};
  if (!GetCaps(data)) return;
  if ((data[0].effective & kDacBits) == 0) {
    FApply = true;
    return;
  }
  for (int i = 0; i < 2; ++i) {
    FSaved.Effective[i] = data[i].effective;
    FSaved.Permitted[i] = data[i].permitted;
    FSaved.Inheritable[i] = data[i].inheritable;
  }
  // The permitted set stays as it was; without it the destructor could not raise the bits again.
  data[0].effective &= ~kDacBits;
  FChanged = SetCaps(data);
  FApply = FChanged;
}

TWithoutDacOverride::~TWithoutDacOverride() {
  if (!FChanged) return;
  __user_cap_data_struct data[2]{};
  for (int i = 0; i < 2; ++i) {
    data[i].effective = FSaved.Effective[i];
    data[i].permitted = FSaved.Permitted[i];
    data[i].inheritable = FSaved.Inheritable[i];
  }
  SetCaps(data);
}

}  // namespace olm::test
