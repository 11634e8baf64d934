// A second process for the tests: opens a port through the library, says whether it did, then
// does what it is told on standard input:
//   close   CLOSECOM, then wait for the next command
//   exit    a normal exit without CLOSECOM
//   vanish  _exit(): no clean-up of any kind, as after kill -9
//   fork    forks a child that keeps every descriptor and waits to be killed; says "child PID"
// End of input counts as "exit".

#include <port.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: port_holder MODE\n");
        return 2;
    }
    std::printf("opened %d\n", OPENCOM(argv[1]));
    std::fflush(stdout);

    char command[64];
    while (std::fgets(command, sizeof command, stdin)) {
        command[std::strcspn(command, "\n")] = '\0';
        if (std::strcmp(command, "close") == 0) {
            std::printf("closed %d\n", CLOSECOM());
            std::fflush(stdout);
        } else if (std::strcmp(command, "fork") == 0) {
            std::fflush(stdout);
            const pid_t child = ::fork();
            if (child == 0) {
                for (;;)
                    ::pause();
            }
            std::printf("child %d\n", static_cast<int>(child));
            std::fflush(stdout);
        } else if (std::strcmp(command, "vanish") == 0) {
            ::_exit(0);
        } else if (std::strcmp(command, "exit") == 0) {
            break;
        }
    }
    return 0;
}
