// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "KeyRules.h"

#include <QObject>

class QAbstractButton;
class QAbstractSlider;

// Keeps the keys KeyRules refuses from the controls it watches. Installed on each control, not
// on the application: a screen reader must still get every key first, through Qt's bridge.
class KeyFilter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void watch(QAbstractButton *button);
    void watch(QAbstractSlider *selector);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
