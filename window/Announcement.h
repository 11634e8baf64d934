// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTimer>
#include <QWidget>

// Words for a screen reader to speak without the focus moving: an empty widget of its own
// class, shown to screen readers as a notification (Accessibility.cpp), which they speak as it
// is shown. Qt has no other way to have a text spoken.
class Announcement : public QWidget
{
    Q_OBJECT

public:
    explicit Announcement(QWidget *parent);

    // Spoken once the operation under way has returned, after the focus changes it made, which
    // a screen reader speaks too: each utterance cuts off the one before, so this one comes
    // last. Words given again before then replace the earlier ones.
    void say(const QString &words);

private:
    void showWords();
    QString pending;
    QTimer later;
};
