/*
 * Storage for host builds: the loader's globals and a layout whose pointers start null.
 */
#include "image/layout.h"

loader_globals_t loader_globals;

namespace layout {
host_layout_t host = {nullptr, nullptr, nullptr, nullptr, kernel_room, UINTPTR_MAX};
}
