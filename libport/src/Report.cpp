// SPDX-License-Identifier: GPL-3.0-or-later
#include "Report.h"

#include "NoSigpipe.h"

#include <cstring>
#include <unistd.h>

namespace libport {

void report(std::string_view text)
{
    std::string line = "port: ";
    line += text;
    line += '\n';
    // Nowhere else to say it if this fails, and a reader of standard error that has gone
    // must not end the program.
    writeAllNoSigpipe(STDERR_FILENO, line);
}

std::string errorText(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text, which need not be in the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace libport
