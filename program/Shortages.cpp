// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shortages.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Held until every probe has started, so that they all run at once.
pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;

// Each thread blocks on gate until threadShortage() releases it. All count threads therefore exist
// at the same time, which is what is being measured.
void *probe(void *)
{
    pthread_mutex_lock(&gate);
    pthread_mutex_unlock(&gate);
    return nullptr;
}

} // namespace

namespace {

// Counts descriptor numbers below limit that are not open (fcntl fails), stopping once enough is
// reached. Example: limit 1024, descriptors 0–9 open, enough 20: numbers 0 to 29 are checked and
// 20 is returned.
int freeDescriptors(rlim_t limit, int enough)
{
    int free = 0;
    for (rlim_t fd = 0; fd < limit && free < enough; ++fd)
        if (::fcntl(int(fd), F_GETFD) < 0)
            ++free;
    return free;
}

} // namespace

std::string descriptorShortage(int count)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {};
    int free = freeDescriptors(limit.rlim_cur, count);
    // The soft limit is raised only when descriptors are short and the soft limit is below the
    // hard limit.
    if (free < count && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        // The new soft limit is cur + count, capped at the hard limit. With count 16 and max 4096:
        // cur 1024 becomes 1040, and cur 4090 becomes 4096.
        raised.rlim_cur
            = limit.rlim_max == RLIM_INFINITY || limit.rlim_cur + rlim_t(count) < limit.rlim_max
            ? limit.rlim_cur + rlim_t(count)
            : limit.rlim_max;
        // When setrlimit fails, the old limit and count stand and decide the answer.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
            free = freeDescriptors(limit.rlim_cur, count);
        }
    }
    if (free >= count)
        return {};
    return "too few file descriptors: " + std::to_string(free)
        + " can be opened under the descriptor limit (ulimit -n) of "
        + std::to_string(limit.rlim_cur) + ", and the program needs " + std::to_string(count);
}

std::string threadShortage(int count)
{
    std::vector<pthread_t> started;
    int error = 0;
    // Locked before any thread is created, so no thread can finish before the others have been
    // started.
    pthread_mutex_lock(&gate);
    // Stops at the first failure; the threads already created are still released and joined.
    for (int i = 0; i < count && error == 0; ++i) {
        pthread_t thread;
        error = pthread_create(&thread, nullptr, probe, nullptr);
        if (error == 0)
            started.push_back(thread);
    }
    pthread_mutex_unlock(&gate);
    for (pthread_t thread : started)
        pthread_join(thread, nullptr);
    if (error == 0)
        return {};
    // Keeps the error from pthread_create, so the message names that cause.
    return threadRefusal(error) + "; the program needs " + std::to_string(count)
        + " beside its own";
}

std::string threadRefusal(int error)
{
    // EAGAIN is pthread_create's error for reaching a resource limit; any other error is shown
    // through strerror.
    return std::string("no thread can be started (")
        + (error == EAGAIN ? "the process limit, ulimit -u, or the system's limit of threads is"
                             " reached"
                           : std::strerror(error))
        + ")";
}

void tellOutOfMemory()
{
    static std::atomic<bool> told{false};
    // exchange lets only the first caller write, even when several threads run out of memory at
    // once.
    if (told.exchange(true))
        return;
    // Nothing allocated here: there may be nothing left.
    static const char line[]
        = "palvrin: out of memory (the address-space limit, ulimit -v, or the machine's memory"
          " is used up); the program ends, its lamp off\n";
    // sizeof line - 1 leaves out the terminating null.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
}
