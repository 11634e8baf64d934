// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The simulated interface's record: one line per call, "<monotonic seconds> <OPERATION>
// <argument>", e.g. "1234.500012 OPENCOM COM2,1200,N,8,1", "1235.500230 CLOSECOM". Appended
// to the file named by PORT_SIM_LOG, else written to standard error, each line in one write.
//
// The record stands for a port, so it is taken as a port is: one process at a time per record
// file. It is a regular file or a FIFO, never a terminal or any other device: such a path is not
// even opened (opening a serial port raises its DTR), and a FIFO nobody reads is refused at
// once instead of waiting for a reader.

#include "FileDescriptor.h"
#include "Outcome.h"

#include <ctime>
#include <string>
#include <string_view>

namespace libport {

// Pure formatting: seconds with six decimals, from the nanoseconds truncated.
std::string simLogLine(const timespec &time, std::string_view operation, std::string_view argument);

class SimLog
{
public:
    static Outcome<SimLog> open();

    // 0 when the whole line was written, else the errno; a line that does not fit on the disk
    // leaves nothing behind, so the next one never lands on half of it.
    int write(std::string_view operation, std::string_view argument = {});
    // The lines a device's close lowers, one record line each: TXD 0, DTR 0, RTS 0. 0 when all
    // were written, else the first errno.
    int lowerLines();

    const std::string &name() const { return m_name; }

private:
    SimLog(FileDescriptor file, bool regular, std::string name)
        : m_file(std::move(file)), m_regular(regular), m_name(std::move(name))
    {
    }
    int descriptor() const;

    FileDescriptor m_file;  // none for standard error, which is not ours to close
    bool m_regular = false; // a regular file of ours: a short write is cut back
    std::string m_name;
};

} // namespace libport
