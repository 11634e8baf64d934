// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A write to a pipe whose reader has gone raises SIGPIPE, whose default action ends the
// process. The library writes to standard error and to the record, which may be pipes; a dead
// reader must fail the write, never end an exposure, whatever the program did with the signal.

#include <string_view>

namespace libport {

// writeAll() with SIGPIPE held off on this thread for the write: a signal the write raises is
// taken back, one already pending is left as it was. EPIPE when the reader has gone.
int writeAllNoSigpipe(int fd, std::string_view data);

} // namespace libport
