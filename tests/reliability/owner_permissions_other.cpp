#include <cerrno>

#include "tests/reliability/owner_permissions.h"

// Nothing to drop here: the trials that need it run on Linux.
bool drop_permission_overrides() {
  errno = ENOTSUP;
  return false;
}
