#include "BoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

namespace {
const char *const Answered = "answeredByTest";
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

    if (box->property(Answered).toBool()) {
        // The key should have closed it at once.
        const int polls = box->property(Polls).toInt() + 1;
        box->setProperty(Polls, polls);
        if (polls >= 5) {
            boxes.last().closedByKey = false;
            box->done(0);
        }
        return;
    }

    Box seen{box->windowTitle(), box->text(), box->icon(), {}, false, true};
    for (QAbstractButton *button : box->buttons()) {
        seen.buttons << button->text();
        seen.buttonPictures = seen.buttonPictures || !button->icon().isNull();
    }
    boxes << seen;
    box->setProperty(Answered, true);
    if (whileOpen)
        whileOpen();

    QWidget *target = box->focusWidget() ? box->focusWidget() : box;
    QTest::keyClick(target, Qt::Key(key));
}
