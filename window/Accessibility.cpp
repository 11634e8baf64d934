// SPDX-License-Identifier: GPL-3.0-or-later
#include "Accessibility.h"

#include "FrameLine.h"
#include "Selector.h"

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

// A selector: a scroll bar with its value, which also gives its name and value as a text, the
// only thing a screen reader's flat review reads of a control (without it, "scroll bar 10
// percent", and no name). The text is spread over the bar, where the review finds it.
class SelectorInterface : public QAccessibleWidget,
                          public QAccessibleValueInterface,
                          public QAccessibleTextInterface
{
public:
    explicit SelectorInterface(QWidget *selector)
        : QAccessibleWidget(selector, QAccessible::ScrollBar)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text which) const override
    {
        if (which == QAccessible::Value)
            return QString::number(bar()->value());
        return QAccessibleWidget::text(which);
    }

    // QAccessibleValueInterface: set as the user sets it, so the selection runs.
    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant &value) override { bar()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return bar()->singleStep(); }

    // QAccessibleTextInterface: "Réglage des minutes 2", never selected or edited.
    QString text(int startOffset, int endOffset) const override
    {
        return shown().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(shown().size()); }
    QRect characterRect(int offset) const override
    {
        const QRect area(bar()->mapToGlobal(QPoint(0, 0)), bar()->size());
        const int count = std::max(characterCount(), 1);
        const int left = area.left() + area.width() * offset / count;
        const int right = area.left() + area.width() * (offset + 1) / count;
        return {left, area.top(), std::max(right - left, 1), area.height()};
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QRect area(bar()->mapToGlobal(QPoint(0, 0)), bar()->size());
        if (!area.contains(point))
            return -1;
        return (point.x() - area.left()) * characterCount() / std::max(area.width(), 1);
    }
    void selection(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    void scrollToSubstring(int, int) override { }
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    QScrollBar *bar() const { return static_cast<QScrollBar *>(widget()); }
    QString shown() const
    {
        return QAccessibleWidget::text(QAccessible::Name) + QLatin1Char(' ')
            + QString::number(bar()->value());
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
    if (className == QLatin1String("Selector"))
        return new SelectorInterface(widget);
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
