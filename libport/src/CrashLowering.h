// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The lines of the open ports, lowered when the process dies by abort() (qFatal,
// std::terminate) or a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL). Some drivers wait before
// the close's hang-up lowers them (pl2303 sleeps 2 s in the close of a port at B0), so the
// library lowers them itself, with one ioctl on each descriptor, removes the port's lock files,
// says so in one line on standard error, then lets the signal take its course: the handler that
// was there before, or the default action and its core.
//
// The handlers are installed while some descriptor is watched, and the previous ones put back
// when none is (unless another handler was installed over them meanwhile). A process that ends
// by _exit() runs no code at all: there only the kernel's hang-up on the last close lowers the
// lines.

#include <sys/types.h>

#include <string>

namespace libport {

// fd's DTR and RTS are lowered if this process dies by one of those signals, until unwatched.
// A forked child, which inherits the watch, lowers nothing: the lines are its parent's.
void watchForCrash(int fd);
void unwatchForCrash(int fd);

// The lock file at path (this process's, that inode) is removed if this process dies so.
void watchLockForCrash(const std::string &path, dev_t device, ino_t inode);
void unwatchLockForCrash(const std::string &path);

} // namespace libport
