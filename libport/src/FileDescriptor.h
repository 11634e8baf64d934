// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An open file descriptor with one owner: closed when the owner goes, moved but never copied.
// Every descriptor the library opens is held in one of these, so no path can leak one.

#include <string_view>

namespace libport {

class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) { }
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(other.release()) { }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the one held, if any, and holds fd instead.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Writes all of data, going on after a signal interrupts a write. 0 when all of it was
// written, else the errno of the write that failed (ENOSPC for a write that wrote nothing).
int writeAll(int fd, std::string_view data);

} // namespace libport
