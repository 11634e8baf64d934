// SPDX-License-Identifier: GPL-3.0-or-later
// Guest driver for a whole exposure: the real exposure core on the real serial-line library (the
// program's own bridge to it), with a stand-in window whose Tdown timer ticks from absolute
// CLOCK_MONOTONIC deadlines. Every line call is logged with its time, and so is each mark, so the
// analyser can set what the program asked for beside what the wire did.
//   rdexpose wire   on COM2's UART, marking each step in the trace
//   rdexpose sim    on the library's simulated interface (PORT_COM2=sim), reporting its record
#include "Exposure.h"
#include "LibraryLines.h"
#include "standins.h"

extern "C" {
#include "guest.h"
}

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int Scenario = 7;
constexpr int SelectedSeconds = 3;

struct LoggedCall
{
    std::int64_t ns;
    std::string call;
};

// The library through the program's bridge, each call logged with its time.
class LoggedLines : public InterfaceLines
{
public:
    std::vector<LoggedCall> calls;

    std::int16_t OPENCOM(const char *mode) override
    {
        std::int16_t opened = real.OPENCOM(mode);
        log(std::string("OPENCOM ") + mode);
        return opened;
    }
    bool DTR(int state) override
    {
        const bool set = real.DTR(state);
        log("DTR " + std::to_string(state));
        return set;
    }
    void RTS(int state) override
    {
        real.RTS(state);
        log("RTS " + std::to_string(state));
    }
    void TXD(int state) override
    {
        real.TXD(state);
        log("TXD " + std::to_string(state));
    }

private:
    // As the simulated interface records it; stamped when the call returns.
    void log(const std::string &call) { calls.push_back({rd_now_ns(), call}); }
    LibraryLines real;
};

// The simulated interface's record, read back once the run is over.
void reportSimLog(const std::string &key)
{
    const char *path = std::getenv("PORT_SIM_LOG");
    FILE *file = path ? std::fopen(path, "r") : nullptr;
    if (!file) {
        rd_say(Scenario, key.c_str(), "(no record)");
        return;
    }
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        line[std::strcspn(line, "\n")] = 0;
        rd_say(Scenario, key.c_str(), "%s", line);
    }
    std::fclose(file);
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 2 || (std::strcmp(argv[1], "wire") != 0 && std::strcmp(argv[1], "sim") != 0))
        rd_fail("rdexpose wire|sim");
    const bool wire = std::strcmp(argv[1], "wire") == 0;
    // The simulated run reports under keys of its own, and leaves the trace alone.
    const std::string prefix = wire ? "" : "sim_";
    auto key = [&](const char *name) { return prefix + name; };
    auto mark = [&](unsigned value) {
        if (wire)
            rd_mark(value);
    };

    rd_say(Scenario, key("begin").c_str(), "-");
    Window window;
    Notice notice;
    LoggedLines lines;
    Exposure exposure(window, lines, window.clock, notice);
    window.exposure = &exposure;

    mark(RD_S7_BEGIN);
    bool up = exposure.startUp();
    mark(RD_S7_STARTED_UP);
    rd_say(Scenario, key("started_up").c_str(), "%d", up ? 1 : 0);
    if (!up)
        return 1;

    window.userMoves(ScrollBar::SecScrol, SelectedSeconds);
    rd_say(Scenario, key("selected").c_str(), "%s", window.text(Label::Lcount).c_str());

    mark(RD_S7_START);
    const std::int64_t startNs = rd_now_ns();
    exposure.start();
    int ticks = 0;
    while (window.timerOn) {
        int error;
        do
            error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &window.deadline, nullptr);
        while (error == EINTR);
        if (!window.advance())
            continue;
        exposure.tick();
        ++ticks;
    }
    mark(RD_S7_ENDED);
    exposure.quit();
    mark(RD_S7_QUIT);
    mark(RD_S7_END);

    rd_say(Scenario, key("ticks").c_str(), "%d", ticks);
    rd_say(Scenario, key("beeps").c_str(), "%d", notice.beeps);
    for (const auto &m : notice.messages)
        rd_say(Scenario, key("message").c_str(), "%s", m.c_str());
    rd_say(Scenario, key("closed").c_str(), "%d", window.closed ? 1 : 0);
    if (wire) {
        // Times from the Start mark, in microseconds, as the trace gives them.
        for (const auto &c : lines.calls)
            rd_say(Scenario, "call", "%.1f %s", double(c.ns - startNs) / 1e3, c.call.c_str());
    } else {
        reportSimLog("sim_log");
    }
    return 0;
}
