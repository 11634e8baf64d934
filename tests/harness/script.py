# SPDX-License-Identifier: GPL-3.0-or-later
"""What every test script shares: its command line and how it ends. One script runs one
scenario, chosen by name, and ends with one of three outcomes, each told on a line of its own:

    passed: NAME                  exit status 0
    FAILED: NAME: what was wrong  exit status 1 (then the failure's details, if any)
    SKIPPED: NAME: what is missing  exit status 77 (CTest's SKIP_RETURN_CODE)

A tool the scenario needs that is not on the path fails it, with the line
"FAILED: missing tools: ...": CI installs every tool the tests need, so a missing one is a
fault of the set-up, not of the machine. What a machine may lack and still pass the suite (a
peer Debian 12 lacks, a kernel facility) is a skip: the script raises `Skipped` with the reason.

A script's end, with its scenarios in a dict and the options it takes:

    from harness.script import Failure, Skipped, main

    SCENARIOS = {"road": road, "end": end}

    def run(arguments):
        SCENARIOS[arguments.scenario](arguments.program)  # raises Failure or Skipped

    if __name__ == "__main__":
        sys.exit(main(__doc__, run, SCENARIOS, {"--program": {"required": True}},
                      tools=lambda arguments: ["weston"] if arguments.scenario == "road" else []))

`tools` gives the names of the tools the chosen scenario needs that are missing
(harness.desktop.missing_tools, or shutil.which); a script with steps rather than scenarios
names its positional argument (`choice="step"`); one with no choice at all passes no scenarios
and a `name` for its outcome line. A scenario on a private desktop runs through
harness.desktop.on_desktop, which adds a screenshot and what the desktop's programs wrote to a
failure's details.
"""

import argparse

PASSED, FAILED, SKIPPED = 0, 1, 77


class Failure(Exception):
    """What a test found wrong. `details`, printed after the FAILED line, says what the peers
    around it wrote, for reading the failure without running it again."""

    details = ""


class Skipped(Exception):
    """The scenario cannot run here; the text says exactly what is missing."""


def check(condition, what):
    if not condition:
        raise Failure(what)


def main(doc, run, scenarios=(), options=None, tools=None, choice="scenario", name=None):
    """Parses the command line, checks the tools, runs run(arguments) and gives the exit status.

    doc: the script's docstring, whose first line describes it in --help.
    run: runs the chosen scenario; it raises Failure when the scenario fails and Skipped when it
    cannot run here, and what it returns is not looked at.
    scenarios: the names the positional argument `choice` takes (a dict's keys), in any order.
    options: {"--flag": keywords for ArgumentParser.add_argument}, in the order of --help.
    tools(arguments): the names of the missing tools the chosen scenario needs.
    name: the outcome's name when there are no scenarios."""
    parser = argparse.ArgumentParser(description=doc.strip().splitlines()[0])
    for flag, keywords in (options or {}).items():
        parser.add_argument(flag, **keywords)
    if scenarios:
        parser.add_argument(choice, choices=sorted(scenarios))
    arguments = parser.parse_args()
    told = getattr(arguments, choice) if scenarios else name

    missing = tools(arguments) if tools else []
    if missing:
        print("FAILED: missing tools: " + " ".join(missing))
        return FAILED
    try:
        run(arguments)
    except Skipped as skipped:
        print("SKIPPED: %s: %s" % (told, skipped))
        return SKIPPED
    except Failure as failure:
        print("FAILED: %s: %s" % (told, failure))
        if failure.details:
            print(failure.details, end="" if failure.details.endswith("\n") else "\n")
        return FAILED
    print("passed: " + told)
    return PASSED
