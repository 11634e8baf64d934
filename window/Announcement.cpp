// SPDX-License-Identifier: GPL-3.0-or-later
#include "Announcement.h"

Announcement::Announcement(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 0, 0);
    hide();
    later.setSingleShot(true);
    later.setInterval(0);
    connect(&later, &QTimer::timeout, this, &Announcement::showWords);
}

void Announcement::say(const QString &words)
{
    pending = words;
    later.start();
}

void Announcement::showWords()
{
    // Hidden then shown: a screen reader speaks a notification as it becomes shown.
    hide();
    setAccessibleName(pending);
    show();
}
