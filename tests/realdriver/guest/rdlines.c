/* Guest driver for the line scenarios: runs the serial-line library against the kernel's 8250
 * driver, marks each step in the UART trace and reports what the library returned.
 *   rdlines lines     open COM2, then DTR/RTS/TXD on it (scenarios 1 and 2)
 *   rdlines orphan    holders that end without closing (scenario 3)
 *   rdlines second    a second process while the port is held (scenario 4)
 *   rdlines console   COM2 while it is the kernel console (scenario 5)
 *   rdlines absent    ports without a UART, and no carrier (scenario 6)
 * The other sub-commands are the child processes these start. */
#define _GNU_SOURCE
#include "guest.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static const char *const Com2 = "COM2,1200,N,8,1";
static const uid_t UserId = 1000; /* the guest's ordinary user, in group dialout */
static const gid_t DialoutGroup = 20;

static const char *self_path;
static struct rd_port port;

/* Standard error of a library call, kept in a file so that any length fits. */
static int capture_begin(void)
{
    fflush(stderr);
    int saved = dup(2);
    FILE *file = tmpfile();
    if (saved < 0 || !file)
        rd_fail("capture standard error");
    dup2(fileno(file), 2);
    fclose(file); /* fd 2 keeps it */
    return saved;
}

/* Reports each captured line as "<key> <line>" and returns how many there were. */
static int capture_end(int saved, int scenario, const char *key)
{
    fflush(stderr);
    int captured = dup(2);
    dup2(saved, 2);
    close(saved);
    FILE *file = fdopen(captured, "r");
    if (!file)
        rd_fail("read captured standard error");
    rewind(file);
    char line[512];
    int lines = 0;
    while (fgets(line, sizeof line, file)) {
        line[strcspn(line, "\n")] = 0;
        rd_say(scenario, key, "%s", line);
        ++lines;
    }
    fclose(file);
    return lines;
}

/* The library's descriptor of an open device, found through /proc: the driver opens none. */
static int library_fd(const char *device)
{
    for (int fd = 3; fd < 64; ++fd) {
        char link[64], target[256];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        if (strcmp(target, device) == 0)
            return fd;
    }
    return -1;
}

static int lines(void)
{
    rd_say(1, "begin", "-");
    rd_mark(RD_S1_BEGIN);
    int16_t opened = port.opencom(Com2);
    rd_mark(RD_S1_OPENED);
    rd_say(1, "opencom", "%d", opened);
    if (!opened)
        return 1;

    rd_say(2, "begin", "-");
    rd_mark(RD_S2_BEGIN);
    /* One second from just before DTR(1), so the pulse is the calls' own latency apart. */
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    int16_t on = port.dtr(1);
    rd_mark(RD_S2_DTR_ON);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL) == EINTR)
        ;
    int16_t off = port.dtr(0);
    rd_mark(RD_S2_DTR_OFF);
    int16_t rts = port.rts(0);
    rd_mark(RD_S2_RTS_OFF);
    int16_t brk = port.txd(1);
    rd_mark(RD_S2_BREAK_ON);
    int16_t unbrk = port.txd(0);
    rd_mark(RD_S2_BREAK_OFF);
    int16_t closed = port.closecom();
    rd_mark(RD_S2_END);
    rd_say(2, "results", "dtr1=%d dtr0=%d rts0=%d txd1=%d txd0=%d closecom=%d", on, off, rts, brk,
           unbrk, closed);
    return 0;
}

/* Scenario 3's child: opens, raises DTR, then ends the way it is told without CLOSECOM. */
static int orphan_child(const char *way, int ready_fd)
{
    if (!port.opencom(Com2))
        return 3;
    if (!port.dtr(1))
        return 4;
    if (strcmp(way, "exit") == 0) {
        rd_mark(RD_S3_ENDING(0));
        exit(0);
    }
    if (strcmp(way, "abort") == 0) {
        struct rlimit none = {0, 0}; /* no core file to write on the way out */
        setrlimit(RLIMIT_CORE, &none);
        rd_mark(RD_S3_ENDING(2));
        abort();
    }
    /* "kill": the parent marks and sends SIGKILL once told the line is high. */
    char c = 1;
    if (write(ready_fd, &c, 1) != 1)
        return 5;
    for (;;)
        pause();
}

static void describe_status(int status, char *text, size_t size)
{
    if (WIFEXITED(status))
        snprintf(text, size, "exited %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(text, size, "signal %d", WTERMSIG(status));
    else
        snprintf(text, size, "status %d", status);
}

static int orphan(void)
{
    static const char *const ways[RD_S3_WAYS] = {"exit", "kill", "abort"};
    rd_say(3, "begin", "-");
    for (int w = 0; w < RD_S3_WAYS; ++w) {
        int ready[2];
        if (pipe(ready) != 0)
            rd_fail("pipe");
        rd_mark((unsigned)RD_S3_BEGIN(w));
        pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            char fd_text[16];
            snprintf(fd_text, sizeof fd_text, "%d", ready[1]);
            execl(self_path, self_path, "orphan-child", ways[w], fd_text, (char *)NULL);
            _exit(127);
        }
        close(ready[1]);
        if (w == 1) {
            char c;
            if (read(ready[0], &c, 1) == 1) {
                rd_mark((unsigned)RD_S3_ENDING(1));
                kill(child, SIGKILL);
            }
        }
        close(ready[0]);
        int status = 0;
        waitpid(child, &status, 0);
        rd_mark((unsigned)RD_S3_REAPED(w));
        char text[64];
        describe_status(status, text, sizeof text);
        rd_say(3, ways[w], "%s", text);
    }
    rd_mark(RD_S3_END);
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
    describe_status(status, text, sizeof text);
    snprintf(key, sizeof key, "%s_status", who);
    rd_say(scenario, key, "%s", text);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    return WEXITSTATUS(status);
}

static int second(void)
{
    rd_say(4, "begin", "-");
    rd_mark(RD_S4_BEGIN);
    int to_holder[2], from_holder[2];
    if (pipe(to_holder) != 0 || pipe(from_holder) != 0)
        rd_fail("pipe");
    pid_t holder = fork();
    if (holder == 0) {
        close(to_holder[1]);
        close(from_holder[0]);
        char c = port.opencom(Com2) ? 1 : 0;
        if (c)
            port.dtr(0);
        if (write(from_holder[1], &c, 1) != 1)
            _exit(2);
        if (read(to_holder[0], &c, 1) < 0)
            _exit(2);
        port.closecom();
        _exit(0);
    }
    close(to_holder[0]);
    close(from_holder[1]);
    char held = 0;
    if (read(from_holder[0], &held, 1) != 1)
        held = 0;
    rd_say(4, "holder_open", "%d", held);
    rd_mark(RD_S4_HELD);
    rd_say(4, "root_open", "%d", attempt(4, "root", 0));
    rd_mark(RD_S4_ROOT_DONE);
    rd_say(4, "user_open", "%d", attempt(4, "user", 1));
    rd_mark(RD_S4_USER_DONE);
    char c = 0;
    if (write(to_holder[1], &c, 1) != 1)
        rd_fail("release the holder");
    int status = 0;
    waitpid(holder, &status, 0);
    rd_mark(RD_S4_FREED);
    rd_say(4, "free_open", "%d", attempt(4, "free", 1));
    rd_mark(RD_S4_FREE_DONE);
    rd_mark(RD_S4_END);
    return 0;
}

static int console(void)
{
    rd_say(5, "begin", "-");
    rd_mark(RD_S5_BEGIN);
    int saved = capture_begin();
    int16_t opened = port.opencom(Com2);
    capture_end(saved, 5, "said");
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
        int saved = capture_begin();
        rd_mark(call[i]);
        int16_t opened = port.opencom(modes[i]);
        rd_mark(done[i]);
        snprintf(key, sizeof key, "%s_said", names[i]);
        capture_end(saved, 6, key);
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
    int fd = library_fd("/dev/ttyS1");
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
        rd_mark(RD_RUN_A);
        rd_mark(RD_RUN_B);
        return 0;
    }
    if (strcmp(command, "lines") == 0)
        return lines();
    if (strcmp(command, "orphan") == 0)
        return orphan();
    if (strcmp(command, "orphan-child") == 0 && argc == 4)
        return orphan_child(argv[2], atoi(argv[3]));
    if (strcmp(command, "second") == 0)
        return second();
    if (strcmp(command, "second-try") == 0)
        return second_try();
    if (strcmp(command, "console") == 0)
        return console();
    if (strcmp(command, "absent") == 0)
        return absent();
    rd_fail("unknown sub-command");
}
