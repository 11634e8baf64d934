// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <functional>

// Answers every message box that opens while it lives with one key, sent to the box's focused
// button as a keyboard would, and notes what each box showed. A box that the key leaves open is
// closed all the same and noted as such, so that no test ever waits on a box.
class BoxAnswerer : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QStringList buttons;
        bool buttonPictures = false; // any button shows an icon
        bool closedByKey = false;
        QString focusDescription; // the focused button's, as screen readers get it
    };

    explicit BoxAnswerer(int key = Qt::Key_Return);

    // Runs while each box is open, before the key: the moment to look at the window behind it.
    std::function<void()> whileOpen;

    QList<Box> boxes;

private:
    void poll();

    int key;
    QTimer timer;
};
