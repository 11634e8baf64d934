// SPDX-License-Identifier: GPL-3.0-or-later
/* Guest driver for the line scenarios: runs the serial-line library against the kernel's driver
 * (the 8250's, or the USB adapter's), marks each step in the UART trace and reports what the
 * library returned.
 *   rdlines lines N     open COM2, then DTR/RTS/TXD on it (scenarios N and N+1: 1 and 2 on
 *                       the 16550, 8 and 9 on the adapter)
 *   rdlines orphan N    holders that end without closing (scenario N: 3, or 10)
 *   rdlines second      a second process while the port is held (scenario 4)
 *   rdlines flock       a second process while another holds the port by flock alone (14)
 *   rdlines console     COM2 while it is the kernel console (scenario 5)
 *   rdlines absent      ports without a UART, and no carrier (scenario 6)
 * The other sub-commands are the child processes these start. */
#define _GNU_SOURCE
#include "guest.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static const char *const Com2 = "COM2,1200,N,8,1";
static const uid_t UserId = 1000; /* the guest's ordinary user, in group dialout */
static const gid_t DialoutGroup = 20;

static const char *self_path;
static struct rd_port port;

/* The settings the open left, read on the library's own descriptor: the speed as a termios
 * constant (0 is B0), the frame, and the raw, CLOCAL and HUPCL bits. */
static void say_settings(int scenario)
{
    int fd = rd_library_fd("/dev/ttyS1");
    if (fd < 0)
        fd = rd_library_fd("/dev/ttyUSB0");
    if (fd < 0)
        fd = rd_library_fd("/dev/ttyACM0");
    struct termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        rd_say(scenario, "settings", "unreadable");
        return;
    }
    const tcflag_t size = t.c_cflag & CSIZE;
    const int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    const char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    const int raw = !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_oflag & OPOST);
    rd_say(scenario, "settings", "ospeed=%u ispeed=%u %d%c%d raw=%d clocal=%d hupcl=%d",
           (unsigned)cfgetospeed(&t), (unsigned)cfgetispeed(&t), bits, parity,
           (t.c_cflag & CSTOPB) ? 2 : 1, raw, (t.c_cflag & CLOCAL) ? 1 : 0,
           (t.c_cflag & HUPCL) ? 1 : 0);
}

static int lines(int scenario)
{
    const int next = scenario + 1;
    rd_say(scenario, "begin", "-");
    rd_mark(RD_MARK(scenario, RD_OPEN_BEGIN));
    int saved = rd_capture_begin();
    int16_t opened = port.opencom(Com2);
    rd_mark(RD_MARK(scenario, RD_OPEN_OPENED));
    rd_capture_end(saved, scenario, "said");
    rd_say(scenario, "opencom", "%d", opened);
    if (!opened)
        return 1;
    say_settings(scenario);

    rd_say(next, "begin", "-");
    rd_mark(RD_MARK(next, RD_LINES_BEGIN));
    /* One second from just before DTR(1), so the pulse is the calls' own latency apart. */
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    int16_t on = port.dtr(1);
    rd_mark(RD_MARK(next, RD_LINES_DTR_ON));
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL) == EINTR)
        ;
    int16_t off = port.dtr(0);
    rd_mark(RD_MARK(next, RD_LINES_DTR_OFF));
    int16_t rts = port.rts(0);
    rd_mark(RD_MARK(next, RD_LINES_RTS_OFF));
    int16_t brk = port.txd(1);
    rd_mark(RD_MARK(next, RD_LINES_BREAK_ON));
    int16_t unbrk = port.txd(0);
    rd_mark(RD_MARK(next, RD_LINES_BREAK_OFF));
    int16_t closed = port.closecom();
    rd_mark(RD_MARK(next, RD_END_STEP));
    rd_say(next, "results", "dtr1=%d dtr0=%d rts0=%d txd1=%d txd0=%d closecom=%d", on, off, rts,
           brk, unbrk, closed);
    return 0;
}

/* The orphan scenario's child: opens, raises DTR, then ends the way it is told without
 * CLOSECOM. Before its abort it forks a keeper that shares the port's descriptor, so that its
 * end is not the port's last close: the kernel's hang-up cannot lower the lines then, and any
 * lowering on the wire between the abort and the reaping is the library's own. The keeper lets
 * go once release_fd is closed (the parent, once it has reaped this one), then says so on
 * ready_fd. */
static int orphan_child(int scenario, const char *way, int ready_fd, int release_fd)
{
    int saved = rd_capture_begin();
    int16_t opened = port.opencom(Com2);
    const int way_index = strcmp(way, "exit") == 0 ? 0 : strcmp(way, "kill") == 0 ? 1 : 2;
    rd_mark(RD_MARK(scenario, RD_ORPHAN_OPENED(way_index)));
    char key[32];
    snprintf(key, sizeof key, "said_%s", way);
    rd_capture_end(saved, scenario, key);
    if (!opened)
        return 3;
    if (!port.dtr(1))
        return 4;
    if (strcmp(way, "exit") == 0) {
        rd_mark(RD_MARK(scenario, RD_ORPHAN_ENDING(0)));
        exit(0);
    }
    if (strcmp(way, "abort") == 0) {
        const pid_t keeper = fork();
        if (keeper < 0)
            return 6;
        if (keeper == 0) {
            char c;
            while (read(release_fd, &c, 1) < 0 && errno == EINTR) { }
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != ready_fd)
                    close(fd); /* the port among them: its last close, and hang-up */
            c = 2;
            _exit(write(ready_fd, &c, 1) == 1 ? 0 : 1);
        }
        close(release_fd);
        struct rlimit none = {0, 0}; /* no core file to write on the way out */
        setrlimit(RLIMIT_CORE, &none);
        rd_mark(RD_MARK(scenario, RD_ORPHAN_ENDING(2)));
        abort();
    }
    /* "kill": the parent marks and sends SIGKILL once told the line is high. */
    char c = 1;
    if (write(ready_fd, &c, 1) != 1)
        return 5;
    for (;;)
        pause();
}

/* The lock files in /run/lock. */
static int lock_files(void)
{
    DIR *folder = opendir("/run/lock");
    int count = 0;
    if (!folder)
        return -1;
    for (struct dirent *entry; (entry = readdir(folder)) != NULL;)
        count += strncmp(entry->d_name, "LCK..", 5) == 0;
    closedir(folder);
    return count;
}

static int orphan(int scenario)
{
    static const char *const ways[RD_ORPHAN_WAYS] = {"exit", "kill", "abort"};
    rd_say(scenario, "begin", "-");
    for (int w = 0; w < RD_ORPHAN_WAYS; ++w) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            rd_fail("pipe");
        fcntl(release[1], F_SETFD, FD_CLOEXEC); /* the parent's alone */
        rd_mark(RD_MARK(scenario, RD_ORPHAN_BEGIN(w)));
        pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            char fd_text[16], release_text[16], scenario_text[16];
            snprintf(fd_text, sizeof fd_text, "%d", ready[1]);
            snprintf(release_text, sizeof release_text, "%d", release[0]);
            snprintf(scenario_text, sizeof scenario_text, "%d", scenario);
            execl(self_path, self_path, "orphan-child", scenario_text, ways[w], fd_text,
                  release_text, (char *)NULL);
            _exit(127);
        }
        close(ready[1]);
        close(release[0]);
        if (w == 1) {
            char c;
            if (read(ready[0], &c, 1) == 1) {
                rd_mark(RD_MARK(scenario, RD_ORPHAN_ENDING(1)));
                kill(child, SIGKILL);
            }
        }
        int status = 0;
        waitpid(child, &status, 0);
        rd_mark(RD_MARK(scenario, RD_ORPHAN_REAPED(w)));
        /* The abort's keeper lets go of the port now, and is waited for: the next holder must
         * find it closed. */
        close(release[1]);
        if (w == 2) {
            /* The library's handler removed them as the holder died, the port still open. */
            rd_say(scenario, "abort_locks", "%d", lock_files());
            char c;
            if (read(ready[0], &c, 1) != 1)
                rd_fail("the abort's keeper did not let go of the port");
        }
        close(ready[0]);
        char text[64];
        rd_describe_status(status, text, sizeof text);
        rd_say(scenario, ways[w], "%s", text);
    }
    rd_mark(RD_MARK(scenario, RD_END_STEP));
    return 0;
}

/* Scenario 4's attempt: exit status 0 when OPENCOM gave 0, 1 when it opened. */
static int second_try(void)
{
    int16_t opened = port.opencom(Com2);
    if (opened)
        port.closecom();
    return opened ? 1 : 0;
}

static void become_user(void)
{
    const gid_t groups[] = {DialoutGroup};
    if (setgroups(1, groups) != 0 || setgid(DialoutGroup) != 0 || setuid(UserId) != 0)
        _exit(126);
}

/* Runs an attempt in a fresh process, as root or as the ordinary user; reports what it said and
 * gives 0 (refused), 1 (opened) or -1 (the attempt did not run). */
static int attempt(int scenario, const char *who, int as_user)
{
    int out[2];
    if (pipe(out) != 0)
        rd_fail("pipe");
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        dup2(out[1], 2);
        close(out[1]);
        if (as_user)
            become_user();
        execl(self_path, self_path, "second-try", (char *)NULL);
        _exit(127);
    }
    close(out[1]);
    FILE *said = fdopen(out[0], "r");
    char line[512], key[64];
    snprintf(key, sizeof key, "%s_said", who);
    while (said && fgets(line, sizeof line, said)) {
        line[strcspn(line, "\n")] = 0;
        rd_say(scenario, key, "%s", line);
    }
    if (said)
        fclose(said);
    int status = 0;
    waitpid(child, &status, 0);
    char text[64];
    rd_describe_status(status, text, sizeof text);
    snprintf(key, sizeof key, "%s_status", who);
    rd_say(scenario, key, "%s", text);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    return WEXITSTATUS(status);
}

/* A child process that holds the port, the way `hold` takes it, until the parent releases it;
 * `let_go`, if any, runs in the child before it ends. */
struct holder
{
    pid_t pid;
    int release; /* the parent's end of the pipe that releases it */
};

/* Starts the holder and gives whether it holds the port. */
static char start_holder(struct holder *holder, char (*hold)(void), void (*let_go)(void))
{
    int to_holder[2], from_holder[2];
    if (pipe(to_holder) != 0 || pipe(from_holder) != 0)
        rd_fail("pipe");
    holder->pid = fork();
    if (holder->pid == 0) {
        close(to_holder[1]);
        close(from_holder[0]);
        char c = hold();
        if (write(from_holder[1], &c, 1) != 1)
            _exit(2);
        if (read(to_holder[0], &c, 1) < 0)
            _exit(2);
        if (let_go)
            let_go();
        _exit(0);
    }
    close(to_holder[0]);
    close(from_holder[1]);
    holder->release = to_holder[1];
    char held = 0;
    if (read(from_holder[0], &held, 1) != 1)
        held = 0;
    close(from_holder[0]);
    return held;
}

static void release_holder(const struct holder *holder)
{
    char c = 0;
    if (write(holder->release, &c, 1) != 1)
        rd_fail("release the holder");
    close(holder->release);
    int status = 0;
    waitpid(holder->pid, &status, 0);
}

static char hold_with_library(void)
{
    char c = port.opencom(Com2) ? 1 : 0;
    if (c)
        port.dtr(0);
    return c;
}

static void close_library_port(void)
{
    port.closecom();
}

static int second(void)
{
    rd_say(4, "begin", "-");
    rd_mark(RD_S4_BEGIN);
    struct holder holder;
    rd_say(4, "holder_open", "%d", start_holder(&holder, hold_with_library, close_library_port));
    rd_mark(RD_S4_HELD);
    rd_say(4, "root_open", "%d", attempt(4, "root", 0));
    rd_mark(RD_S4_ROOT_DONE);
    rd_say(4, "user_open", "%d", attempt(4, "user", 1));
    rd_mark(RD_S4_USER_DONE);
    release_holder(&holder);
    rd_mark(RD_S4_FREED);
    rd_say(4, "free_open", "%d", attempt(4, "free", 1));
    rd_mark(RD_S4_FREE_DONE);
    rd_mark(RD_S4_END);
    return 0;
}

/* Opens the port and takes flock on it, as picocom does, with DTR and RTS high as picocom
 * leaves them. Its open raises nothing on a port the library left at B0, and picocom's raise
 * comes from setting a speed, which would be kept for the next open: the lines are raised by
 * hand instead, so the opens after this one still start from B0. */
static char hold_with_flock(void)
{
    const int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int both = TIOCM_DTR | TIOCM_RTS;
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCMBIS, &both) == 0 ? 1 : 0;
}

/* Scenario 14: the holder is not the library but a program that only opens the port and takes
 * flock on it. */
static int flock_held(void)
{
    rd_say(14, "begin", "-");
    rd_mark(RD_S14_BEGIN);
    struct holder holder;
    rd_say(14, "holder_flock", "%d", start_holder(&holder, hold_with_flock, NULL));
    rd_mark(RD_S14_HELD);
    rd_say(14, "root_open", "%d", attempt(14, "root", 0));
    rd_mark(RD_S14_ROOT_DONE);
    rd_say(14, "user_open", "%d", attempt(14, "user", 1));
    rd_mark(RD_S14_USER_DONE);
    release_holder(&holder);
    rd_mark(RD_S14_END);
    return 0;
}

static int console(void)
{
    rd_say(5, "begin", "-");
    rd_mark(RD_S5_BEGIN);
    int saved = rd_capture_begin();
    int16_t opened = port.opencom(Com2);
    rd_capture_end(saved, 5, "said");
    rd_mark(RD_S5_OPENED);
    rd_say(5, "opencom", "%d", opened);
    int16_t dtr = port.dtr(1); /* with no port open, this must do nothing */
    rd_say(5, "dtr1", "%d", dtr);
    port.closecom();
    rd_mark(RD_S5_END);
    return 0;
}

static void blocked(int signal)
{
    (void)signal;
    static const char text[] = "rd s6 blocked 1\n";
    if (write(1, text, sizeof text - 1) < 0)
        _exit(98);
    _exit(97);
}

static int absent(void)
{
    rd_say(6, "begin", "-");
    signal(SIGALRM, blocked);
    alarm(10); /* a blocking open would hang the whole boot otherwise */
    static const char *const names[2] = {"com3", "com4"};
    static const char *const modes[2] = {"COM3,1200,N,8,1", "COM4,1200,N,8,1"};
    static const unsigned call[2] = {RD_S6_COM3_CALL, RD_S6_COM4_CALL};
    static const unsigned done[2] = {RD_S6_COM3_DONE, RD_S6_COM4_DONE};
    for (int i = 0; i < 2; ++i) {
        char key[32];
        int saved = rd_capture_begin();
        rd_mark(call[i]);
        int16_t opened = port.opencom(modes[i]);
        rd_mark(done[i]);
        snprintf(key, sizeof key, "%s_said", names[i]);
        rd_capture_end(saved, 6, key);
        snprintf(key, sizeof key, "%s_open", names[i]);
        rd_say(6, key, "%d", opened);
        if (opened)
            port.closecom();
    }
    rd_mark(RD_S6_COM2_CALL);
    int16_t opened = port.opencom(Com2);
    rd_mark(RD_S6_COM2_DONE);
    alarm(0);
    rd_say(6, "com2_open", "%d", opened);
    int fd = rd_library_fd("/dev/ttyS1");
    int lines = 0;
    if (fd >= 0 && ioctl(fd, TIOCMGET, &lines) == 0)
        rd_say(6, "carrier", "%d", (lines & TIOCM_CAR) ? 1 : 0);
    else
        rd_say(6, "carrier", "unknown");
    port.closecom();
    rd_mark(RD_S6_END);
    return 0;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    self_path = "/proc/self/exe";
    if (argc < 2)
        rd_fail("no sub-command");
    port = rd_load_port();
    const char *command = argv[1];
    if (strcmp(command, "run") == 0) {
        rd_mark(RD_RUN);
        return 0;
    }
    if (strcmp(command, "lines") == 0 && argc == 3)
        return lines(atoi(argv[2]));
    if (strcmp(command, "orphan") == 0 && argc == 3)
        return orphan(atoi(argv[2]));
    if (strcmp(command, "orphan-child") == 0 && argc == 6)
        return orphan_child(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]));
    if (strcmp(command, "second") == 0)
        return second();
    if (strcmp(command, "flock") == 0)
        return flock_held();
    if (strcmp(command, "second-try") == 0)
        return second_try();
    if (strcmp(command, "console") == 0)
        return console();
    if (strcmp(command, "absent") == 0)
        return absent();
    rd_fail("unknown sub-command");
}
