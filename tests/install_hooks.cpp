// The test programs connect the lower folders' hooks as the program's
// start-up does, before any test runs.
#include "top/top.h"

namespace {
[[maybe_unused]] const bool Hooks_Installed = (install_hooks(), true);
}  // namespace
