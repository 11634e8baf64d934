// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

namespace {
// Dynamic property set on a box once its key has been sent, so later polls of that box only count
// and, if it lingers, close it.
const char *const Answered = "answeredByTest";
// Dynamic property counting the 10 ms polls that have found this box open; it is reset to 0 when
// the key goes, so from then on it counts polls since the answer.
const char *const Polls = "pollsSinceAnswer";
} // namespace

BoxAnswerer::BoxAnswerer(int key) : key(key)
{
    connect(&timer, &QTimer::timeout, this, &BoxAnswerer::poll);
    timer.start(10);
}

void BoxAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    const int polls = box->property(Polls).toInt() + 1;
    box->setProperty(Polls, polls);

    // Five polls after the key, about 50 ms, the box is still visible: the last noted box is
    // marked as not closed by the key, and done(0) closes it.
    if (box->property(Answered).toBool()) {
        // The key should have closed it at once.
        if (polls >= 5) {
            boxes.last().closedByKey = false;
            box->done(0);
        }
        return;
    }

    // A key goes where the focus is, and a box has it only once it is the active window.
    QWidget *target = box->focusWidget();
    if (QApplication::activeWindow() != box || !target) {
        // The box gets about 3 s (300 polls of 10 ms) to become the active window with a focused
        // widget; after that it is noted with no buttons and closedByKey false, then closed.
        if (polls >= 300) {
            qWarning("the message box never took the focus");
            boxes << Box{box->windowTitle(), box->text(), box->icon(), {}, false, false, {}};
            box->done(0);
        }
        return;
    }

    Box seen{box->windowTitle(),
             box->text(),
             box->icon(),
             {},
             false,
             true,
             target->accessibleDescription()};
    for (QAbstractButton *button : box->buttons()) {
        seen.buttons << button->text();
        seen.buttonPictures = seen.buttonPictures || !button->icon().isNull();
    }
    boxes << seen;
    // Marked and reset before whileOpen and the key, since the key click may close the box within
    // the call.
    box->setProperty(Answered, true);
    box->setProperty(Polls, 0);
    if (whileOpen)
        whileOpen();

    QTest::keyClick(target, Qt::Key(key));
}
