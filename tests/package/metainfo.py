#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What software centres and menus read: the AppStream metadata and the menu entry, each passed
through its own validator, and the two naming the same program.

    metainfo.py --metainfo FILE.metainfo.xml --desktop FILE.desktop --version VERSION

Exit status 0 when both validate without an error or warning and agree.
"""

import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.menuentry import desktop_entry  # noqa: E402
from harness.script import check, main  # noqa: E402


def validator(command):
    """Runs a validator; gives its report, and whether it found nothing to object to."""
    result = subprocess.run(command, capture_output=True, text=True)
    report = (result.stdout + result.stderr).strip()
    print("%s: %s" % (" ".join(command[:1]), report or "no remarks"))
    return report, result.returncode == 0


def validate(arguments):
    failures = []
    # Pedantic remarks are shown; errors and warnings fail (the tool's exit status says so).
    report, passed = validator(["appstreamcli", "validate", "--pedantic", "--no-net",
                                "--no-color", arguments.metainfo])
    if not passed:
        failures.append("appstreamcli objects")
    # desktop-file-validate prints nothing for a clean entry, hints included.
    report, passed = validator(["desktop-file-validate", arguments.desktop])
    if not passed or report:
        failures.append("desktop-file-validate objects")

    component = ElementTree.parse(arguments.metainfo).getroot()
    app_id = component.findtext("id")
    desktop_name = os.path.basename(arguments.desktop)
    metainfo_name = os.path.basename(arguments.metainfo)
    entry = desktop_entry(arguments.desktop)
    agreements = [
        (metainfo_name == app_id + ".metainfo.xml", "metadata file %s for id %s" % (
            metainfo_name, app_id)),
        (desktop_name == app_id + ".desktop", "menu entry %s for id %s" % (desktop_name, app_id)),
        (component.findtext("launchable[@type='desktop-id']") == desktop_name,
         "launchable %s" % component.findtext("launchable[@type='desktop-id']")),
        (component.findtext("provides/binary") == entry.get("Exec", "").split(" ")[0],
         "provides %s, the entry starts %s" % (component.findtext("provides/binary"),
                                              entry.get("Exec"))),
        (component.find("content_rating") is not None, "no content rating"),
        # A software centre shows the newest release first, as the version being installed.
        ([r.get("version") for r in component.findall("releases/release")][:1]
         == [arguments.version], "releases %s, the project is %s" % (
             [r.get("version") for r in component.findall("releases/release")],
             arguments.version)),
        (component.findtext("project_license") == "GPL-3.0-or-later",
         "project licence %s" % component.findtext("project_license")),
    ]
    failures += [what for agreed, what in agreements if not agreed]
    check(not failures, "; ".join(failures))


if __name__ == "__main__":
    sys.exit(main(__doc__, validate, options={
        "--metainfo": {"required": True}, "--desktop": {"required": True},
        "--version": {"required": True, "help": "the project's version"}},
        tools=lambda arguments: [tool for tool in ("appstreamcli", "desktop-file-validate")
                                 if shutil.which(tool) is None],
        name="the metadata and the menu entry"))
