// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The lock files of one port, one under each name other serial programs look for
// (lockNames()): all checked before the device is opened, all taken, all removed together.

#include "LockFile.h"
#include "Outcome.h"

#include <optional>
#include <string>
#include <vector>

namespace libport {

class PortLocks
{
public:
    PortLocks() = default;

    // Why one of the names is held by someone else; names this set still holds are passed over.
    std::optional<std::string> refusal(const std::string &directory,
                                       const std::vector<std::string> &names,
                                       const std::string &device) const;
    // Takes every name this set does not still hold, as a set of its own. Each stale lock taken
    // over is reported as "port: <com>: took over ...".
    Outcome<PortLocks> take(const std::string &directory, const std::vector<std::string> &names,
                            const std::string &device, const std::string &com) const;
    // Keeps only the locks of `names`, then adds those of `taken`.
    void update(const std::string &directory, const std::vector<std::string> &names,
                PortLocks taken);

private:
    const LockFile *find(const std::string &path) const;

    std::vector<LockFile> m_locks;
};

} // namespace libport
