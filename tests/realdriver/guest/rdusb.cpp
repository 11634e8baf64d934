// SPDX-License-Identifier: GPL-3.0-or-later
// Guest driver for the USB adapter pulled out and plugged in again under a running program: the
// real exposure core on the serial-line library, COM2 mapped to the adapter's stable name. The
// host pulls the adapter out and plugs it in when asked; this driver then does what udev does on
// a real machine (the stable name made and removed), and fires the window's Tdown ticks itself,
// each once the step before it is done: what is asserted is what the lamp does at each tick,
// not when the tick comes.
//   rdusb link     waits for the adapter, makes its stable name and prints it
//   rdusb replug   scenarios 11 to 13
#include "Exposure.h"
#include "standins.h"

extern "C" {
#include "guest.h"
}

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const ByIdDirectory = "/dev/serial/by-id";
const char *const LockDirectory = "/run/lock";
constexpr int SelectedSeconds = 10;
constexpr int PlugTimeoutMs = 20000; // a re-enumeration takes about 0.4 s, far more when loaded
constexpr int IdleMs = 300;          // replugged after Stop: nothing is to happen meanwhile

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

bool exists(const std::string &path)
{
    struct stat status = {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The ttyUSB devices there are now, by name.
std::vector<std::string> adapters()
{
    std::vector<std::string> names;
    if (DIR *dev = ::opendir("/dev")) {
        while (const dirent *entry = ::readdir(dev))
            if (std::strncmp(entry->d_name, "ttyUSB", 6) == 0)
                names.emplace_back(entry->d_name);
        ::closedir(dev);
    }
    return names;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 2) {
        if (done())
            return true;
        ::usleep(2000);
    }
    return done();
}

// The stable name udev gives a USB serial port: usb-<maker>_<product>_<serial>-if<nn>-port<n>,
// from the device's own descriptors in sysfs, blanks made underscores.
std::string stableName(const std::string &tty)
{
    const std::string port = "/sys/class/tty/" + tty + "/device";
    const std::string usb = port + "/../..";
    std::string name = "usb-" + readText(usb + "/manufacturer") + "_" + readText(usb + "/product")
        + "_" + readText(usb + "/serial") + "-if" + readText(port + "/../bInterfaceNumber")
        + "-port" + readText(port + "/port_number");
    for (char &c : name)
        if (c == ' ')
            c = '_';
    return std::string(ByIdDirectory) + "/" + name;
}

// What udev does when the adapter appears: its stable name, a link to the device node.
std::string makeLink(const std::string &tty)
{
    ::mkdir("/dev/serial", 0755);
    ::mkdir(ByIdDirectory, 0755);
    std::string link = stableName(tty);
    ::unlink(link.c_str());
    if (::symlink(("../../" + tty).c_str(), link.c_str()) != 0)
        rd_fail("make the adapter's stable name");
    return link;
}

// And when it goes: every stable name removed.
void removeLinks()
{
    if (DIR *dir = ::opendir(ByIdDirectory)) {
        while (const dirent *entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ::unlink((std::string(ByIdDirectory) + "/" + entry->d_name).c_str());
        ::closedir(dir);
    }
}

// The library, as the program loads it, each call logged with its time and what it returned.
class ResultLines : public InterfaceLines
{
public:
    explicit ResultLines(const rd_port &port) : port(port) { }

    std::int16_t OPENCOM(const char *mode) override
    {
        return log(std::string("OPENCOM ") + mode, port.opencom(mode));
    }
    bool DTR(int state) override
    {
        return log("DTR " + std::to_string(state), port.dtr(state)) != 0;
    }
    void RTS(int state) override { log("RTS " + std::to_string(state), port.rts(state)); }
    void TXD(int state) override { log("TXD " + std::to_string(state), port.txd(state)); }

    // Reports the calls since the last report, "<call> <result>", under the scenario's "call".
    void report(int scenario)
    {
        for (const auto &c : calls)
            rd_say(scenario, "call", "%s %d", c.first.c_str(), c.second);
        calls.clear();
    }

private:
    std::int16_t log(const std::string &call, std::int16_t result)
    {
        calls.emplace_back(call, result);
        return result;
    }

    rd_port port;
    std::vector<std::pair<std::string, int>> calls;
};

class Replug
{
public:
    explicit Replug(const rd_port &port)
        : lines(port), exposure(window, lines, window.clock, notice)
    {
        window.exposure = &exposure;
    }

    int run()
    {
        link = std::getenv("PORT_COM2") ? std::getenv("PORT_COM2") : "";
        if (!runningExposure())
            return 1;
        if (!stoppedMeanwhile())
            return 1;
        return renamed() ? 0 : 1;
    }

private:
    // 11: out while DTR is high, in again while the exposure runs.
    bool runningExposure()
    {
        constexpr int S = 11;
        rd_say(S, "begin", "-");
        rd_say(S, "link", "%s", link.c_str());
        int saved = rd_capture_begin();
        const bool up = exposure.startUp();
        rd_mark(RD_S11_STARTED_UP);
        rd_capture_end(saved, S, "startup_said");
        rd_say(S, "started_up", "%d", up ? 1 : 0);
        if (!up)
            return false;
        if (!startRunning(S, RD_S11_RUNNING))
            return false;
        if (!unplug(S, RD_S11_UNPLUG, RD_S11_GONE))
            return false;

        saved = rd_capture_begin();
        tick();
        rd_mark(RD_S11_LOST);
        rd_capture_end(saved, S, "lost_said");
        rd_say(S, "fd_after_loss", "%d", rd_library_fd("/dev/ttyUSB0") >= 0 ? 1 : 0);
        rd_say(S, "lock_while_gone", "%s", lockOwner("ttyUSB0").c_str());

        saved = rd_capture_begin();
        rd_mark(RD_S11_QUIET_A);
        for (int i = 0; i < 3; ++i)
            tick();
        rd_mark(RD_S11_QUIET_B);
        rd_capture_end(saved, S, "quiet_said");

        if (!plug(S, RD_S11_PLUG, RD_S11_BACK, "ttyUSB0"))
            return false;
        otherProcess(S);
        rd_mark(RD_S11_OTHER);

        saved = rd_capture_begin();
        tick();
        rd_mark(RD_S11_TICK);
        rd_capture_end(saved, S, "back_said");
        rd_say(S, "lock_after_return", "%s", lockOwner("ttyUSB0").c_str());

        while (window.timerOn)
            tick();
        rd_mark(RD_S11_ENDED);
        rd_say(S, "ticks", "%d", ticks);
        rd_say(S, "beeps", "%d", notice.beeps);
        for (const auto &m : notice.messages)
            rd_say(S, "message", "%s", m.c_str());
        lines.report(S);
        rd_mark(RD_S11_END);
        return true;
    }

    // 12: out while DTR is high, Stop pressed meanwhile, in again; Cancel later.
    bool stoppedMeanwhile()
    {
        constexpr int S = 12;
        rd_say(S, "begin", "-");
        rd_mark(RD_S12_BEGIN);
        notice.messages.clear();
        if (!startRunning(S, RD_S12_RUNNING))
            return false;
        if (!unplug(S, RD_S12_UNPLUG, RD_S12_GONE))
            return false;
        int saved = rd_capture_begin();
        exposure.stop();
        rd_mark(RD_S12_STOPPED);
        rd_capture_end(saved, S, "stop_said");
        rd_say(S, "timer_after_stop", "%d", window.timerOn ? 1 : 0);
        if (!plug(S, RD_S12_PLUG, RD_S12_BACK, "ttyUSB0"))
            return false;
        ::usleep(IdleMs * 1000);
        rd_mark(RD_S12_IDLE);
        rd_say(S, "fd_while_idle", "%d", rd_library_fd("/dev/ttyUSB0") >= 0 ? 1 : 0);
        saved = rd_capture_begin();
        exposure.cancel();
        rd_mark(RD_S12_CANCELLED);
        rd_capture_end(saved, S, "cancel_said");
        rd_say(S, "fd_after_cancel", "%d", rd_library_fd("/dev/ttyUSB0") >= 0 ? 1 : 0);
        lines.report(S);
        rd_mark(RD_S12_END);
        return true;
    }

    // 13: out, and in again before any call noticed: it comes back as ttyUSB1.
    bool renamed()
    {
        constexpr int S = 13;
        rd_say(S, "begin", "-");
        rd_mark(RD_S13_BEGIN);
        if (!startRunning(S, RD_S13_RUNNING))
            return false;
        if (!unplug(S, RD_S13_UNPLUG, RD_S13_GONE))
            return false;
        if (!plug(S, RD_S13_PLUG, RD_S13_BACK, "ttyUSB1"))
            return false;
        int saved = rd_capture_begin();
        tick();
        rd_mark(RD_S13_LOST);
        rd_capture_end(saved, S, "lost_said");
        saved = rd_capture_begin();
        tick();
        rd_mark(RD_S13_TICK);
        rd_capture_end(saved, S, "back_said");
        rd_say(S, "lock_old", "%s", lockOwner("ttyUSB0").c_str());
        rd_say(S, "lock_new", "%s", lockOwner("ttyUSB1").c_str());
        exposure.cancel();
        exposure.quit();
        rd_mark(RD_S13_QUIT);
        rd_say(S, "closed", "%d", window.closed ? 1 : 0);
        lines.report(S);
        rd_mark(RD_S13_END);
        return true;
    }

    // A fresh exposure of SelectedSeconds, Start pressed and its first tick done.
    bool startRunning(int scenario, unsigned runningMark)
    {
        window.userMoves(ScrollBar::SecScrol, SelectedSeconds);
        exposure.start();
        tick();
        rd_mark(runningMark);
        rd_say(scenario, "running", "%d", window.timerOn ? 1 : 0);
        return window.timerOn;
    }

    bool unplug(int scenario, unsigned askedMark, unsigned goneMark)
    {
        rd_request(RD_UNPLUG);
        rd_mark(askedMark);
        const bool gone = waitFor([] { return adapters().empty(); }, PlugTimeoutMs);
        removeLinks();
        rd_mark(goneMark);
        rd_say(scenario, "unplugged", "%d", gone ? 1 : 0);
        return gone;
    }

    // Waits for the adapter's node under the expected name, then makes its stable name.
    bool plug(int scenario, unsigned askedMark, unsigned backMark, const std::string &expected)
    {
        rd_request(RD_PLUG);
        rd_mark(askedMark);
        const bool back = waitFor([] { return !adapters().empty(); }, PlugTimeoutMs);
        const auto names = adapters();
        std::string all;
        for (const auto &n : names)
            all += (all.empty() ? "" : " ") + n;
        rd_say(scenario, "back_as", "%s", back ? all.c_str() : "(nothing)");
        if (!back)
            return false;
        const std::string made = makeLink(names.front());
        rd_mark(backMark);
        rd_say(scenario, "link_to", "%s", names.front().c_str());
        return made == link && names.front() == expected;
    }

    void tick()
    {
        if (!window.timerOn)
            return;
        exposure.tick();
        ++ticks;
    }

    // The PID in a lock file, "none" without one.
    static std::string lockOwner(const std::string &device)
    {
        const std::string path = std::string(LockDirectory) + "/LCK.." + device;
        if (!exists(path))
            return "none";
        std::string text = readText(path);
        text.erase(0, text.find_first_not_of(' '));
        return std::atol(text.c_str()) == long(::getpid()) ? "self" : "other " + text;
    }

    // Another process asks for COM2 while the adapter is back and this one has not opened it
    // yet: the lock this one kept turns it away.
    void otherProcess(int scenario)
    {
        int out[2];
        if (::pipe(out) != 0)
            rd_fail("pipe");
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            ::dup2(out[1], 2);
            ::close(out[1]);
            ::execl("/opt/palvrin/bin/rdlines", "rdlines", "second-try", (char *)nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        FILE *said = ::fdopen(out[0], "r");
        char line[512];
        while (said && std::fgets(line, sizeof line, said)) {
            line[std::strcspn(line, "\n")] = 0;
            rd_say(scenario, "other_said", "%s", line);
        }
        if (said)
            std::fclose(said);
        int status = 0;
        ::waitpid(child, &status, 0);
        char text[64];
        rd_describe_status(status, text, sizeof text);
        rd_say(scenario, "other_status", "%s", text); // "exited 0": it was refused
    }

    Window window;
    Notice notice;
    ResultLines lines;
    Exposure exposure;
    std::string link;
    int ticks = 0;
};

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 2 && std::strcmp(argv[1], "link") == 0) {
        if (!waitFor([] { return !adapters().empty(); }, PlugTimeoutMs))
            rd_fail("no USB adapter appeared");
        std::printf("%s\n", makeLink(adapters().front()).c_str());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "replug") == 0) {
        const rd_port port = rd_load_port();
        Replug replug(port);
        return replug.run();
    }
    rd_fail("rdusb link|replug");
}
