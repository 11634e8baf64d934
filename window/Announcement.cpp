// SPDX-License-Identifier: GPL-3.0-or-later
#include "Announcement.h"

Announcement::Announcement(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 0, 0);
    hide();
    later.setSingleShot(true);
    later.setInterval(0);
    connect(&later, &QTimer::timeout, this, &Announcement::endOfTurn);
}

void Announcement::say(const QString &words)
{
    pending = words;
    later.start();
}

void Announcement::focusMoved(const QString &spokenByTheFocus)
{
    focusSpeaks = spokenByTheFocus;
    later.start();
}

void Announcement::endOfTurn()
{
    if (!pending.isEmpty() && pending != focusSpeaks) {
        // Hidden then shown: a screen reader speaks a notification as it becomes shown.
        hide();
        setAccessibleName(pending);
        show();
    }
    pending.clear();
    focusSpeaks.clear();
}
