// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTimer>
#include <QWidget>

// Words for a screen reader to speak without the focus moving: an empty widget of its own
// class, shown to screen readers as a notification (Accessibility.cpp), which they speak as it
// is shown. Qt has no other way to have a text spoken.
//
// Shown once the operation under way has returned, and only if its last focus change does not
// speak them already: a screen reader presents the new focus first (Orca 48 even stops what it
// was saying for it), so words that must come first go into that presentation, through the
// label the focused control is given (Palvrin::labelFocus).
class Announcement : public QWidget
{
    Q_OBJECT

public:
    explicit Announcement(QWidget *parent);

    // Words given again before then replace the earlier ones.
    void say(const QString &words);
    // The focus moved, to a control whose presentation starts with these words (its label),
    // empty for none: words the same are not shown again.
    void focusMoved(const QString &spokenByTheFocus);

private:
    void endOfTurn();
    QString pending;
    QString focusSpeaks;
    QTimer later;
};
