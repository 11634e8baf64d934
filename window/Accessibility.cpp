// SPDX-License-Identifier: GPL-3.0-or-later
#include "Accessibility.h"

#include "FrameLine.h"

#include <QAccessibleWidget>

namespace {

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
            if (control && !control->isWindow() && !qobject_cast<FrameLine *>(control))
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

} // namespace

void installAccessibleInterfaces()
{
    QAccessible::installFactory(windowInterface);
}
