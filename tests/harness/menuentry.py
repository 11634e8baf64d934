# SPDX-License-Identifier: GPL-3.0-or-later
"""The menu entry (a .desktop file) read as a desktop reads it: the keys of its Desktop Entry
group, for the package, metadata and Wayland tests."""


def desktop_entry(path):
    entry = {}
    section = None
    with open(path) as lines:
        for line in lines:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Desktop Entry]" and "=" in line:
                key, _, value = line.partition("=")
                entry[key.strip()] = value.strip()
    return entry
