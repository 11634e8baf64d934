// SPDX-License-Identifier: GPL-3.0-or-later
// Asserts each line scenario on the record of what reached the wire in the boots (the 16550's
// register writes, the USB adapter's control requests, the dummy bus's control transfers),
// beside what the guest drivers reported, and prints each one's measured figure. The scenarios
// are the rows of host/scenarios.cpp; this file loads the boots, runs each row's judge and
// tells the harness what failed.
//   rd_analyse --plan DIR                  writes each boot's guest commands, DIR/<boot>.plan
//   rd_analyse --work DIR [--rerun FILE]   judges DIR/<boot>.out and DIR/<boot>.trace
// Exit status 0 when every scenario held, 3 when only time limits failed (FILE then names the
// boots to run again, one a line), 1 otherwise.
#include "judging.h"
#include "scenarios.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// Exit status when nothing failed but time limits, which a rerun on a quieter moment may meet.
constexpr int TimingOnly = 3;

bool report(const Scenario &s)
{
    const bool ok = s.failures.empty() && s.timingFailures.empty();
    std::printf("scenario %d, %s: %s\n", s.number, s.title.c_str(), ok ? "ok" : "FAILED");
    for (const auto &f : s.figures)
        std::printf("    %s\n", f.c_str());
    for (const auto &f : s.failures)
        std::printf("    FAILED: %s\n", f.c_str());
    for (const auto &f : s.timingFailures)
        std::printf("    FAILED (time limit): %s\n", f.c_str());
    return ok;
}

// Everything the guest reported, for a failure's context.
void printOut(const Boot &boot)
{
    std::printf("%s boot's guest output:\n", boot.name.c_str());
    for (const auto &l : boot.out.lines)
        std::printf("  | %s\n", l.c_str());
}

// A boot's record: DIR/<boot>.out, the guest's output, and DIR/<boot>.trace, QEMU's trace of
// the wire; on the dummy bus the wire is usbmon's record in the guest's output.
bool loadBoot(Boot &boot, const std::string &stem, Trace::Wire wire)
{
    const bool usbmon = wire != Trace::Wire::Uart16550 && wire != Trace::Wire::UsbAdapter;
    boot.loaded = boot.out.load(stem + ".out", boot.error)
        && (usbmon ? boot.trace.loadUsbmon(boot.out.lines, wire, boot.error)
                   : boot.trace.load(stem + ".trace", wire, boot.error));
    bool ok = boot.loaded && boot.out.done && boot.out.problems.empty();
    if (!boot.loaded)
        std::printf("%s boot: %s\n", boot.name.c_str(), boot.error.c_str());
    else if (!boot.out.done)
        std::printf("%s boot: the guest did not reach its end\n", boot.name.c_str());
    for (const auto &p : boot.out.problems)
        std::printf("%s boot: %s\n", boot.name.c_str(), p.c_str());
    if (!ok)
        printOut(boot);
    return ok;
}

// Each boot's guest commands, one a line, in DIR/<boot>.plan: the run's mark first.
int writePlans(const std::string &dir)
{
    for (const BootKind &kind : bootKinds()) {
        const std::string path = dir + "/" + kind.name + ".plan";
        FILE *plan = std::fopen(path.c_str(), "w");
        if (!plan) {
            std::fprintf(stderr, "rd_analyse: cannot write %s\n", path.c_str());
            return 2;
        }
        std::fprintf(plan, "rdlines run\n");
        for (const Entry &e : scenarios())
            if (kind.name == std::string(e.boot))
                for (const char *command : e.commands)
                    std::fprintf(plan, "%s\n", command);
        std::fclose(plan);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *work = nullptr, *rerunPath = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--plan") == 0)
            return writePlans(argv[i + 1]);
        if (std::strcmp(argv[i], "--work") == 0)
            work = argv[i + 1];
        else if (std::strcmp(argv[i], "--rerun") == 0)
            rerunPath = argv[i + 1];
    }
    if (!work || argc % 2 == 0) {
        std::fprintf(stderr, "usage: rd_analyse --plan DIR | --work DIR [--rerun FILE]\n");
        return 2;
    }
    std::map<std::string, Boot> boots;
    bool ok = true;
    for (const BootKind &kind : bootKinds()) {
        Boot &boot = boots[kind.name];
        boot.name = kind.name;
        ok = loadBoot(boot, std::string(work) + "/" + kind.name, kind.wire) && ok;
    }

    int held = 0;
    std::set<std::string> failedBoots; // printed in full below
    std::set<std::string> timingBoots; // boots where only time limits failed
    bool onlyTiming = true;            // every failure a time limit
    for (const Entry &e : scenarios()) {
        const Boot &boot = boots.at(e.boot);
        Scenario s(e.number, e.title, boot);
        if (boot.loaded)
            e.judge(s);
        else
            s.check(false, "the " + boot.name + " boot gave no trace");
        if (report(s))
            ++held;
        else if (boot.loaded && ok)
            failedBoots.insert(boot.name);
        if (!s.timingFailures.empty())
            timingBoots.insert(boot.name);
        onlyTiming = onlyTiming && s.failures.empty();
    }
    for (const auto &[name, boot] : boots)
        if (failedBoots.count(name))
            printOut(boot);
    const int total = int(scenarios().size());
    std::printf("realdriver: %d of %d scenarios held\n", held, total);
    if (ok && held == total)
        return 0;
    if (ok && onlyTiming && rerunPath) {
        if (FILE *rerun = std::fopen(rerunPath, "w")) {
            for (const auto &name : timingBoots)
                std::fprintf(rerun, "%s\n", name.c_str());
            std::fclose(rerun);
        }
    }
    return ok && onlyTiming ? TimingOnly : 1;
}
