// Writing to a host file descriptor.
#pragma once

#include <string_view>

namespace platform {

// Called when a non-blocking descriptor is full; returns false to give up.
using WaitWritable = bool (*)(int fd);

// Writes all of `bytes` to `fd`.  A write that a signal interrupted is made
// again; a full non-blocking descriptor is waited for with `waitWritable`,
// or given up without one.  Returns false when not every byte was written
// (errno says why).  Async-signal-safe when `waitWritable` is.
bool writeAll(int fd, std::string_view bytes, WaitWritable waitWritable = nullptr);

}  // namespace platform
