# SPDX-License-Identifier: GPL-3.0-or-later
"""What the peers the tests run say, judged by what it means rather than by one release's
words: Debian 12 and Debian 13 ship different versions of the accessibility bus, Orca and the
rest, and a test holds on both. Each judgement names the words it takes, and where from.
"""

import re


def role(pyatspi, name):
    """An accessible role by its AT-SPI name as the tests write it ("push button"), as the number
    the bus gives: at-spi2-core 2.56 calls a push button "button", the number is the same."""
    return getattr(pyatspi, "ROLE_" + name.upper().replace(" ", "_"))


def has_role(pyatspi, accessible, name):
    return accessible.getRole() == role(pyatspi, name)


# Orca speaks a button's role after its name: "push button" (Orca 43), "button" (Orca 48).
SPOKEN_BUTTON = r"(?:push )?button"


def spoken_button(utterance, name=None, at_start=False):
    """Whether an utterance speaks a button, the one named `name` when given (its name, then its
    role), at the utterance's start when `at_start`."""
    words = (re.escape(name) + " " if name else r"\b") + SPOKEN_BUTTON + r"\b"
    return bool((re.match if at_start else re.search)(words, utterance))


# Orca's last line in its debug file as it starts, when it listens: Orca 43 logs the first,
# Orca 48 the second.
ORCA_LISTENING = ("ORCA: Starting registry", "ORCA: Starting Atspi main event loop")


def orca_listening(debug_text):
    return any(line in debug_text for line in ORCA_LISTENING)
