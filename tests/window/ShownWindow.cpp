// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShownWindow.h"

#include <QTest>

// Members are built in declaration order, so guard is built on lines before this body replaces
// lines.opening.
ShownWindow::ShownWindow(const QSet<QString> &opening, LampGuard::SleepClock slept)
    : guard(lines, slept)
{
    lines.opening = opening;
}

bool ShownWindow::startAndShow()
{
    // If startUp fails, the window is never shown; otherwise the result is whether QTest saw it
    // become active.
    if (!window.startUp())
        return false;
    window.show();
    return QTest::qWaitForWindowActive(&window);
}

QWidget *ShownWindow::control(const char *name) const
{
    auto *widget = window.findChild<QWidget *>(QLatin1String(name));
    // A missing control stops the whole run rather than returning null, so callers may use the
    // pointer at once.
    if (!widget)
        qFatal("the window has no control %s", name);
    return widget;
}

QLabel *ShownWindow::label(const char *name) const
{
    // qobject_cast gives null when the named control is not a QLabel.
    return qobject_cast<QLabel *>(control(name));
}

QScrollBar *ShownWindow::bar(const char *name) const
{
    return qobject_cast<QScrollBar *>(control(name));
}

TickSource *ShownWindow::tdown() const
{
    // Unlike control, this gives null when no TickSource is named "Tdown".
    return window.findChild<TickSource *>(QStringLiteral("Tdown"));
}

QString ShownWindow::text(const char *name) const
{
    return label(name)->text();
}

QString ShownWindow::focusName() const
{
    QWidget *focus = window.focusWidget();
    return focus ? focus->objectName() : QString();
}

void ShownWindow::click(const char *name) const
{
    QTest::mouseClick(control(name), Qt::LeftButton);
}

void ShownWindow::tick() const
{
    // Through the signal, so the window's own connection runs.
    QMetaObject::invokeMethod(tdown(), "timeout");
}

void ShownWindow::startWithSeconds(int seconds) const
{
    // The value is set before the click so the selected seconds are in place when Start runs.
    bar("SecScrol")->setValue(seconds);
    click("BtnStart");
}

QColor ShownWindow::colourAt(const char *name, QPoint at) const
{
    return control(name)->grab().toImage().pixelColor(at);
}

int ShownWindow::pixelsOf(const char *name, const QColor &colour) const
{
    // The control's drawing is grabbed into an image; rgb() makes alpha opaque on both sides, so a
    // pixel counts when its red, green and blue all match.
    const QImage image = control(name)->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).rgb() == colour.rgb() ? 1 : 0;
    return count;
}
