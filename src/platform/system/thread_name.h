// SPDX-License-Identifier: GPL-3.0-or-later
// Names the calling thread, so that tools (top -H, /proc/<pid>/task) show
// which of the program's threads is which.
#pragma once

#include <pthread.h>

namespace lumora::sys {

// At most 15 characters are kept.
inline void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace lumora::sys
