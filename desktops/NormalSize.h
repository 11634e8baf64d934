// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QWidget;

// For Wayland compositors that draw no frames (GNOME's mutter, weston), where the window still
// opens natively (no XWayland): the maximise button of Qt's own title bar is undone.
//
// Keeps a window of fixed size out of the maximised and full-screen states, which would only
// move it to the screen's corner: where the window's frame is Qt's own (a Wayland compositor
// that draws none), its maximise button asks for them whatever the window's flags. The window
// is put back in its normal state at once, and the compositor gives it its place back.
class NormalSize : public QObject
{
    Q_OBJECT

public:
    explicit NormalSize(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *window;
};
