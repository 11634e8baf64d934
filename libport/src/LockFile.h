// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The UUCP-style lock of a serial device: <lock directory>/LCK..<name>, holding the owner's PID
// as "%10d\n". Serial programs on Linux agree on it, and it is the only way to know a port is
// in use before opening it (every open raises DTR and RTS). They do not agree on the name, so
// a device is locked under each of the names others use (see lockNames()).

#include "Outcome.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace libport {

// PORT_LOCK_DIR if set, else /run/lock.
Outcome<std::string> lockDirectory();

// The names a device mapped as `path`, `resolved` once its links are followed, is locked under:
// its kernel name, the last part of the real path ("ttyUSB0"); each path below /dev taken
// below it with "/" made "_" ("pts_3", "serial_by-id_usb-...-if00-port0"); and a link outside
// /dev by its last part. In that order, without repeats.
std::vector<std::string> lockNames(const std::string &path, const std::string &resolved);

class LockFile
{
public:
    // Takes the lock under `name`; `device` is the device as messages show it. A lock of a
    // dead process is taken over; one of a live process, or one that cannot be read, refuses.
    static Outcome<LockFile> take(const std::string &directory, const std::string &name,
                                  const std::string &device);
    // Why the lock under `name` stands in the way: held by a live process, or not readable.
    // Nothing when there is none or its process is dead. Changes nothing.
    static std::optional<std::string> refusal(const std::string &directory, const std::string &name,
                                              const std::string &device);
    static std::string pathFor(const std::string &directory, const std::string &name);

    // Removes the file if it is still this process's own; a forked child never removes its
    // parent's lock.
    void release() { m_held.reset(); }
    // The file is still there, still this one and still this process's.
    bool stillHeld() const;

    const std::string &path() const { return m_path; }
    pid_t staleOwner() const { return m_staleOwner; } // 0 unless a dead process's lock was taken

private:
    struct Held
    {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Releasing a Held removes its file if it is still this process's own; so the lock goes
    // with its last owner, however it is moved.
    struct Release
    {
        void operator()(Held *held) const;
    };

    LockFile(std::string path, dev_t device, ino_t inode, pid_t staleOwner);
    // Links the written temporary file in as the lock at path, taking over a stale one.
    static Outcome<LockFile> linkInPlace(const std::string &temporary, const std::string &path,
                                         const std::string &device, const struct stat &own);

    std::string m_path;
    std::unique_ptr<Held, Release> m_held;
    pid_t m_staleOwner = 0;
};

} // namespace libport
