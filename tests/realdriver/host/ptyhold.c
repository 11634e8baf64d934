// SPDX-License-Identifier: GPL-3.0-or-later
/* Runs a command beside a fresh pseudo-terminal: every "@PTY@" in its arguments becomes the
 * terminal's path, what the command writes there is copied to a file, and the command's exit
 * status is this program's. QEMU's tty back end on it gives the guest's UART modem inputs that
 * all read low, as an unplugged cable does.
 *   ptyhold OUTPUT COMMAND ARGS... */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static char *substitute(const char *argument, const char *path)
{
    static const char placeholder[] = "@PTY@";
    const char *at = strstr(argument, placeholder);
    if (!at)
        return strdup(argument);
    size_t head = (size_t)(at - argument);
    size_t size = strlen(argument) - (sizeof placeholder - 1) + strlen(path) + 1;
    char *result = malloc(size);
    if (result)
        snprintf(result, size, "%.*s%s%s", (int)head, argument, path, at + sizeof placeholder - 1);
    return result;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: ptyhold OUTPUT COMMAND ARGS...\n");
        return 2;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("ptyhold: pseudo-terminal");
        return 2;
    }
    const char *path = ptsname(master);
    /* Held open here too, so the master never reads as hung up while the command opens and
     * closes its side. */
    int slave = path ? open(path, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    FILE *output = fopen(argv[1], "wb");
    if (slave < 0 || !output) {
        perror("ptyhold");
        return 2;
    }
    char **command = calloc((size_t)argc, sizeof *command);
    for (int i = 2; i < argc; ++i)
        command[i - 2] = substitute(argv[i], path);

    pid_t child = fork();
    if (child == 0) {
        execvp(command[0], command);
        perror("ptyhold: exec");
        _exit(127);
    }
    /* Drain it, so a guest that writes never waits on a full terminal buffer. */
    int status = 0;
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                fwrite(buffer, 1, (size_t)n, output);
        }
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return 2;
    }
    fclose(output);
    for (int i = 0; command[i]; ++i)
        free(command[i]);
    free(command);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
