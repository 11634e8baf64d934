// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortLocks.h"

#include "Report.h"
#include "Text.h"

#include <algorithm>

namespace libport {

// A lock counts only if its path matches and its file is still there, the same file and this
// process's. One that was removed or replaced counts as not held, so refusal and take look at that
// name again.
const LockFile *PortLocks::find(const std::string &path) const
{
    for (const LockFile &lock : m_locks)
        if (lock.path() == path && lock.stillHeld())
            return &lock;
    return nullptr;
}

std::optional<std::string> PortLocks::refusal(const std::string &directory,
                                              const std::vector<std::string> &names,
                                              const std::string &device) const
{
    for (const std::string &name : names) {
        // Names this set holds are passed over; otherwise the set's own lock, held by this live
        // process, would refuse it.
        if (find(LockFile::pathFor(directory, name)))
            continue;
        if (auto reason = LockFile::refusal(directory, name, device))
            return reason;
    }
    return std::nullopt;
}

Outcome<PortLocks> PortLocks::take(const std::string &directory,
                                   const std::vector<std::string> &names, const std::string &device,
                                   const std::string &com) const
{
    // Holds only the newly taken locks. If a later name fails, returning drops them, and releasing
    // a Held removes its file when it is still this process's.
    PortLocks taken;
    for (const std::string &name : names) {
        if (find(LockFile::pathFor(directory, name)))
            continue;
        auto lock = LockFile::take(directory, name, device);
        if (!lock)
            return Outcome<PortLocks>::failure(lock.error()); // those taken go with `taken`
        // Non-zero only when the lock of a dead process was taken over.
        if (lock.value().staleOwner() != 0)
            report(com + ": took over the stale lock " + printable(lock.value().path())
                   + " of process " + std::to_string(lock.value().staleOwner()));
        taken.m_locks.push_back(std::move(lock.value()));
    }
    return taken;
}

void PortLocks::update(const std::string &directory, const std::vector<std::string> &names,
                       PortLocks taken)
{
    // Let go unless one of the names still wants it (a device back under another kernel name
    // frees its old one), and forgotten when no longer ours.
    std::erase_if(m_locks, [&](const LockFile &lock) {
        // A lock is wanted when its path equals the path of one of the names under this directory.
        const bool wanted = std::ranges::any_of(names, [&](const std::string &name) {
            return LockFile::pathFor(directory, name) == lock.path();
        });
        // Erasing a LockFile drops its Held, which removes the file if it is still this process's;
        // a lock no longer held is simply forgotten.
        return !wanted || !lock.stillHeld();
    });
    for (LockFile &lock : taken.m_locks)
        m_locks.push_back(std::move(lock));
}

} // namespace libport
