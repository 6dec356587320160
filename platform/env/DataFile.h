// Files the tools read as data (description files, images, records): the
// file is opened without blocking, must be a regular file no longer than
// the reader's bound, and is read whole. A FIFO, a device, a directory or
// an endless or huge file is the file's error at once, never a wait or an
// endless read.
//
// Pure function of the file system; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace qel {

// 0 with the file's bytes in `out`; else -1 with errno set: the open's own
// error, EINVAL (not a regular file) or EFBIG (longer than maxBytes).
int readDataFile(const std::string& path, std::size_t maxBytes, std::string& out);

}  // namespace qel
