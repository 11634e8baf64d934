// SPDX-License-Identifier: GPL-3.0-or-later
#include "Accessibility.h"

#include "BusProbe.h"
#include "Line.h"

#include <QAccessibleWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A sound bus answers within a millisecond or so, a fraction of a second on a loaded machine; one
// still silent after this long is broken, and the window should not wait on it any longer.
constexpr std::chrono::seconds BusPatience(5);

// An address no client can connect to: Qt's bridge then gives up at once, without a word.
constexpr const char *NoBus = "unix:path=/dev/null";

// The main window: a frame, as screen readers expect a top-level window to be, whose children
// are the controls. The four lines that frame the selectors are left out: they only draw.
class WindowInterface : public QAccessibleWidget
{
public:
    explicit WindowInterface(QWidget *window) : QAccessibleWidget(window, QAccessible::Window) { }

    int childCount() const override { return int(controls().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QWidgetList shown = controls();
        if (index < 0 || index >= shown.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(shown.at(index));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || !child->object())
            return -1;
        return int(controls().indexOf(qobject_cast<QWidget *>(child->object())));
    }

private:
    // As Qt lists a widget's children (other windows, such as a message box, are not among
    // them), without the lines.
    QWidgetList controls() const
    {
        QWidgetList shown;
        for (QObject *object : widget()->children()) {
            auto *control = qobject_cast<QWidget *>(object);
            if (control && !control->isWindow() && !qobject_cast<Line *>(control))
                shown.append(control);
        }
        return shown;
    }
};

// The indicator: a status, not a button. It is never enabled as a button, but a status is not
// unavailable, and a screen reader would call it "grayed".
class IndicatorInterface : public QAccessibleWidget
{
public:
    explicit IndicatorInterface(QWidget *indicator)
        : QAccessibleWidget(indicator, QAccessible::StatusBar)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State shown = QAccessibleWidget::state();
        shown.disabled = false;
        return shown;
    }
};

QAccessibleInterface *windowInterface(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("Palvrin"))
        return new WindowInterface(widget);
    if (className == QLatin1String("Indicator"))
        return new IndicatorInterface(widget);
    // Spoken as it is shown (Announcement.h).
    if (className == QLatin1String("Announcement"))
        return new QAccessibleWidget(widget, QAccessible::Notification);
    return nullptr;
}

// The address shown in the line on standard error: printable characters only.
std::string shown(const std::string &address)
{
    std::string out;
    for (char c : address)
        out += c >= 0x20 && c < 0x7f ? c : '?';
    return out;
}

} // namespace

void prepareAccessibility()
{
    // Qt's bridge would wait on its bus with no time limit, from the first label text on.
    keepBridgeOffSilentBus(BusPatience);
    installAccessibleInterfaces();
}

void installAccessibleInterfaces()
{
    QAccessible::installFactory(windowInterface);
}

void keepBridgeOffSilentBus(std::chrono::milliseconds patience)
{
    // Qt's bridge connects, from the first text a label is given, to the accessibility bus when
    // its address is set, else to the session bus, and waits for the bus's answer without a
    // time limit: a bus that takes the connection and never answers would keep the window
    // from ever opening. Screen readers cannot be reached through such a bus anyway.
    const char *variable = std::getenv("AT_SPI_BUS_ADDRESS");
    if (variable && !*variable)
        variable = nullptr;
    const char *name = variable ? "AT_SPI_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
    const std::string address = variable ? std::string(variable) : sessionBusAddress();
    if (address.empty() || probeBus(address, patience) != BusAnswer::Silent)
        return;
    ::setenv(name, NoBus, 1);
    std::fprintf(stderr,
                 "palvrin: the %s bus (%s) took the connection but did not answer within %g s:"
                 " accessibility is off for this run, so that the window does not wait on it\n",
                 variable ? "accessibility" : "session", shown(address).c_str(),
                 std::chrono::duration<double>(patience).count());
}
