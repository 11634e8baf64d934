#pragma once

// The UUCP-style lock of a serial device: <lock directory>/LCK..<device name>, holding the
// owner's PID as "%10d\n". Serial programs on Linux agree on it, and it is the only way to
// know a port is in use before opening it (every open raises DTR and RTS).

#include "Outcome.h"

#include <sys/types.h>

#include <string>

namespace port {

// PORT_LOCK_DIR if set, else /run/lock.
Outcome<std::string> lockDirectory();

// "ttyUSB0" for /dev/ttyUSB0: the last part of the device's real path.
std::string lockName(const std::string &resolvedDevice);

class LockFile
{
public:
    // Takes the lock of a device whose symbolic links are already resolved. A lock of a dead
    // process is taken over; one of a live process, or one that cannot be read, refuses.
    static Outcome<LockFile> take(const std::string &directory, const std::string &resolvedDevice);
    // Where take() puts the lock of that device.
    static std::string pathFor(const std::string &directory, const std::string &resolvedDevice);

    LockFile(LockFile &&other) noexcept;
    LockFile &operator=(LockFile &&other) noexcept;
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;
    ~LockFile();

    // Removes the file if it is still this process's own; a forked child never removes its
    // parent's lock.
    void release();
    // The file is still there, still this one and still this process's.
    bool stillHeld() const;

    const std::string &path() const { return m_path; }
    pid_t staleOwner() const { return m_staleOwner; } // 0 unless a dead process's lock was taken

private:
    LockFile(std::string path, dev_t device, ino_t inode, pid_t staleOwner);

    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    pid_t m_staleOwner = 0;
    bool m_held = false;
};

} // namespace port
