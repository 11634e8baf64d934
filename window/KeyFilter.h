// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "KeyRules.h"

#include <QHash>
#include <QObject>
#include <QSet>

class QAbstractButton;
class QAbstractSlider;
class QKeyEvent;

// Keeps the keys KeyRules refuses from the controls it watches. Installed on each control, not
// on the application: a screen reader must still get every key first, through Qt's bridge.
class KeyFilter : public QObject
{
    Q_OBJECT

public:
    explicit KeyFilter(QObject *parent);

    void watch(QAbstractButton *button);
    void watch(QAbstractSlider *selector);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool repeated(const QKeyEvent &key);

    // X repeats a held key as a release and a press with one time stamp between them, or as
    // presses alone, and Qt does not always mark them as repeats (it looks for the press that
    // follows a release, which may not have arrived yet). So a press of a key already down, or
    // at the very time of its release, is taken for a repeat.
    QSet<int> down;
    QHash<int, quint64> releasedAt;
};
