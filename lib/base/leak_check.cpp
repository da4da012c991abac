#include "base/leak_check.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VELUN_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VELUN_LEAK_CHECKS 1
#endif
#endif

#ifdef VELUN_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace velun {

void check_leaks_before_leaving() {
#ifdef VELUN_LEAK_CHECKS
  // Runs once per process: a later exit that does reach the check at exit skips it.
  __lsan_do_leak_check();
#endif
}

}  // namespace velun
