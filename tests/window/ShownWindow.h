// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LampGuard.h"
#include "Palvrin.h"
#include "RecordingLines.h"
#include "TickSource.h"

#include <QColor>
#include <QLabel>
#include <QScrollBar>

// The program's window on recording lines, started up as the program starts it, with the
// controls found by their names.
struct ShownWindow
{
    explicit ShownWindow(const QSet<QString> &opening = {QStringLiteral("COM2")},
                         LampGuard::SleepClock slept = &LampGuard::sleptSoFar);

    RecordingLines lines;
    LampGuard guard; // on the machine's own clocks, unless a test gives the sleep's
    ExposureClock clock{guard};
    Palvrin window{guard, clock};

    // Start-up then first show, as the program does; false if it did not come up active.
    bool startAndShow();

    QWidget *control(const char *name) const;
    QLabel *label(const char *name) const;
    QScrollBar *bar(const char *name) const;
    TickSource *tdown() const;
    QString text(const char *name) const;
    QString focusName() const;

    // A left click in the middle of a control, as a user's.
    void click(const char *name) const;
    // One tick of Tdown, without waiting for it.
    void tick() const;
    // Seconds selected with the scroll bar, then Start clicked.
    void startWithSeconds(int seconds) const;

    // The colour drawn at a point of a control.
    QColor colourAt(const char *name, QPoint at) const;
    // How many pixels of a control are drawn in exactly that colour.
    int pixelsOf(const char *name, const QColor &colour) const;
};
