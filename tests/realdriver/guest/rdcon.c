// SPDX-License-Identifier: GPL-3.0-or-later
/* Copies standard input to the debug console port, the guest's only output that is not the
 * UART under test. */
#include "marks.h"

#include <stdio.h>
#include <sys/io.h>
#include <unistd.h>

int main(void)
{
    if (ioperm(RD_DEBUGCON, 1, 1) != 0)
        return 1;
    unsigned char buffer[4096];
    ssize_t n;
    while ((n = read(0, buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            outb(buffer[i], RD_DEBUGCON);
    return 0;
}
