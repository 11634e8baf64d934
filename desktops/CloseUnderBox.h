// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>

class QWidget;

// For X11 window managers that keep the main window's close control live while a modal box of
// the program is open (openbox, xfwm4, metacity): they send the window WM_DELETE_WINDOW, and Qt
// drops a close request to a window that a modal box blocks, so the control did nothing. The
// close control always ends the program: the request is taken here and the program's windows
// are closed as at a logout, the box's first, which ends the program.
class CloseUnderBox : public QAbstractNativeEventFilter
{
public:
    explicit CloseUnderBox(QWidget *window);
    ~CloseUnderBox() override;

    CloseUnderBox(const CloseUnderBox &) = delete;
    CloseUnderBox &operator=(const CloseUnderBox &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override;

private:
    QWidget *window;
    std::uint32_t protocols = 0; // WM_PROTOCOLS and WM_DELETE_WINDOW, once known
    std::uint32_t deleteWindow = 0;
};
