// SPDX-License-Identifier: GPL-3.0-or-later
// A second process for the tests: opens a port through the library, says whether it did, then
// does what it is told on standard input:
//   close   CLOSECOM, then wait for the next command
//   dtr N   DTR(N), answered "dtr <result>"
//   open    OPENCOM again with the same mode, answered "open <result>"
//   fork    a child that ends with a normal exit, waited for, answered "fork <its exit status>"
//   exit    a normal exit without CLOSECOM
//   vanish  _exit(): no clean-up of any kind, as after kill -9
//   crash HOW  dies by abort(), or by the fault HOW names: segv (a write to a page with no
//           access), bus (a read of a mapped file past its end), ill (an illegal instruction)
//   forkabort RECORD  a child, its ioctl record (ioctl_record) in RECORD, aborts; answered
//           "forkabort <the signal that ended it>"
//   forkhold  forks a child that keeps every descriptor and waits to be killed; says "child PID"
//   threadhold PATH  a thread opens PATH, says "threadhold 1" (0 if it could not), and keeps it
//           until the process is killed; the main thread ends (pthread_exit) as soon as it
//           has said so, so that /proc/PID/fd is empty and only the thread's table has PATH
// End of input counts as "exit".
// With PORT_HOLDER_ABORT_HANDLER set, a SIGABRT handler of the holder's own is installed before
// OPENCOM; it writes "previous handler ran" to standard output.

#include <port.h>

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char heldPath[4200]; // as long as a command
sem_t told;

void *holdInThread(void *)
{
    const int fd = ::open(heldPath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::printf("threadhold %d\n", fd >= 0 ? 1 : 0);
    std::fflush(stdout);
    ::sem_post(&told);
    for (;;)
        ::pause();
}

void previousHandler(int)
{
    static const char said[] = "previous handler ran\n";
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, said, sizeof said - 1);
}

[[noreturn]] void crash(const char *how)
{
    std::fflush(stdout);
    if (std::strcmp(how, "segv") == 0) {
        // A page with no access: a fault, not a null pointer a sanitizer would catch first.
        auto *page = static_cast<volatile int *>(
            ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (page != MAP_FAILED)
            *page = 1;
    } else if (std::strcmp(how, "bus") == 0) {
        // A page of an empty file: reading it is past the file's end.
        char name[] = "/tmp/port_holder-XXXXXX";
        const int fd = ::mkstemp(name);
        ::unlink(name);
        auto *page
            = static_cast<volatile char *>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (page != MAP_FAILED)
            std::printf("%d\n", page[0]);
    } else if (std::strcmp(how, "ill") == 0) {
        __builtin_trap();
    }
    std::abort();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: port_holder MODE\n");
        return 2;
    }
    if (std::getenv("PORT_HOLDER_ABORT_HANDLER"))
        std::signal(SIGABRT, previousHandler);
    std::printf("opened %d\n", OPENCOM(argv[1]));
    std::fflush(stdout);

    char command[4200];
    while (std::fgets(command, sizeof command, stdin)) {
        command[std::strcspn(command, "\n")] = '\0';
        if (std::strcmp(command, "close") == 0) {
            std::printf("closed %d\n", CLOSECOM());
            std::fflush(stdout);
        } else if (std::strncmp(command, "dtr ", 4) == 0) {
            std::printf("dtr %d\n", DTR(std::atoi(command + 4)));
            std::fflush(stdout);
        } else if (std::strcmp(command, "open") == 0) {
            std::printf("open %d\n", OPENCOM(argv[1]));
            std::fflush(stdout);
        } else if (std::strcmp(command, "fork") == 0) {
            const pid_t child = ::fork();
            if (child == 0)
                std::exit(0);
            int status = -1;
            ::waitpid(child, &status, 0);
            std::printf("fork %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            std::fflush(stdout);
        } else if (std::strcmp(command, "forkhold") == 0) {
            std::fflush(stdout);
            const pid_t child = ::fork();
            if (child == 0) {
                for (;;)
                    ::pause();
            }
            std::printf("child %d\n", static_cast<int>(child));
            std::fflush(stdout);
        } else if (std::strncmp(command, "threadhold ", 11) == 0) {
            std::snprintf(heldPath, sizeof heldPath, "%s", command + 11);
            ::sem_init(&told, 0, 0);
            pthread_t thread;
            if (::pthread_create(&thread, nullptr, holdInThread, nullptr) != 0) {
                std::printf("threadhold 0\n");
                std::fflush(stdout);
                continue;
            }
            ::sem_wait(&told);
            ::pthread_exit(nullptr);
        } else if (std::strncmp(command, "crash ", 6) == 0) {
            crash(command + 6);
        } else if (std::strncmp(command, "forkabort ", 10) == 0) {
            std::fflush(stdout);
            const pid_t child = ::fork();
            if (child == 0) {
                ::setenv("IOCTL_RECORD", command + 10, 1);
                std::abort();
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            std::printf("forkabort %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            std::fflush(stdout);
        } else if (std::strcmp(command, "vanish") == 0) {
            ::_exit(0);
        } else if (std::strcmp(command, "exit") == 0) {
            break;
        }
    }
    return 0;
}
