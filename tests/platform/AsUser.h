#pragma once
// Root passes every permission check: for the cases about permissions a test
// thread gives up that power (capabilities are per thread), so that folder
// and file modes count as for any user.
#include <functional>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tonaria::test {

class TAsUser {
public:
  TAsUser() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &FHeader, FSaved) != 0) return;
    FLess[0] = FSaved[0];
    FLess[1] = FSaved[1];
    FLess[0].effective &= ~((1u << CAP_CHOWN) | (1u << CAP_DAC_OVERRIDE) |
                            (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    FDropped = ::syscall(SYS_capset, &FHeader, FLess) == 0;
  }
  ~TAsUser() {
    if (FDropped) ::syscall(SYS_capset, &FHeader, FSaved);
  }
  TAsUser(const TAsUser&) = delete;
  TAsUser& operator=(const TAsUser&) = delete;

  // Runs Fn with the power back, as another user who may do more would.
  void Privileged(const std::function<void()>& Fn) {
    if (FDropped) ::syscall(SYS_capset, &FHeader, FSaved);
    Fn();
    if (FDropped) ::syscall(SYS_capset, &FHeader, FLess);
  }

private:
  __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct FSaved[2]{}, FLess[2]{};
  bool FDropped = false;
};

} // namespace tonaria::test
