// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CloseUnderBox.h"
#include "Exposure.h"
#include "ExposureClock.h"
#include "ExposureFollowers.h"
#include "MachineSleep.h"

#include <QWidget>

class Announcement;
class Indicator;
class KeyFilter;
class QLabel;
class QPushButton;
class Selector;
class TickSource;

// The program's only window. It holds the exposure (the design's fields and operations), shows
// what the exposure sets and what its followers say, and hands every event to them; it decides
// nothing itself.
class Palvrin : public QWidget, private WindowControls, private UserNotice
{
    Q_OBJECT

public:
    // The window's exposure drives the lines it is given (main's, through the lamp guard, or a
    // test's) and keeps its time on the clock, whose Tdown timer it holds.
    Palvrin(InterfaceLines &lines, ExposureClock &clock, QWidget *parent = nullptr);
    ~Palvrin() override;

    // Opens the interface before the window is first shown. False when there is none, or no
    // timer for the countdown: the user has been told, and the program must end.
    bool startUp();

    // The program is about to stop (Ctrl-Z), and has continued.
    void programStopping();
    void programContinued();

    // The machine's sleep lock, held while the lamp is on; none until given.
    void useSleepLock(MachineSleep::Lock *lock);
    // How to learn what the port's serial driver does when the machine sleeps; unknown until
    // given.
    void usePortDriver(MachineSleep::DriverLook look);
    // The machine is about to sleep, and has woken: its own warning.
    void machineSleeping();
    void machineWoken();

signals:
    // Words for the desktop's notifications, where the window may not be seen: the machine's
    // sleep as told at wake (lasting: the exposure waits for Start), and the end of an exposure
    // while the window is not on screen (minimised, on another workspace).
    void desktopNotice(const QString &words, bool lasting);
    // No port opened at start-up, and the user has acknowledged it: another start of the
    // program may hold the port.
    void interfaceRefused();

protected:
    void closeEvent(QCloseEvent *event) override;
    // The focus on a control an operation takes out of use moves on once the operation is
    // over, straight to where it ends: moved at once, it would stop on controls the operation
    // is still to take out of use (Start's takes Start, then the selectors), and a screen
    // reader presents each stop (Orca 48 does) before the state.
    bool focusNextPrevChild(bool next) override;

private:
    // The constructor's steps, in this order: the window's frame (title, icon, face, fixed
    // size), its controls in their places, their names and descriptions for screen readers,
    // the keys' direction and Tab chain, the keys the controls leave alone, the controls' events
    // handed to the exposure, and the window centred on its screen.
    void setUpFrame();
    void buildControls();
    void nameForScreenReaders();
    void setDirectionAndTabOrder();
    void filterKeys();
    void connectControls();
    void placeWindow();

    // WindowControls
    std::string text(Label label) const override;
    void setText(Label label, const std::string &text) override;
    int value(ScrollBar bar) const override;
    void setValue(ScrollBar bar, int value) override;
    void setControlEnabled(ScrollBar bar, bool enabled) override;
    void giveFocus(ScrollBar bar) override;
    void setControlEnabled(Button button, bool enabled) override;
    void setLed(LedState state) override;
    void switchTdown(TdownSwitch how, int ticksLeft) override;
    void closeWindow() override;

    // UserNotice
    void showMessage(const std::string &text) override;
    void beep() override;

    // A sleep the clock's guard found is taken before anything else runs (ExposureFollowers).
    void settleSleep();
    // What the user is told of a sleep at wake: the line, on standard error and as the desktop's
    // notice, and the words for screen readers.
    void tellSleep(const MachineSleep::Telling &told);

    QLabel *label(Label label) const;
    Selector *scrollBar(ScrollBar bar) const;
    QPushButton *button(Button button) const;

    // Screen readers: the words for a change of state; the countdown's name, which labels the
    // control with the focus while its words hold (Announcer::labelled), so that they lead that
    // control's presentation; and the label's change told.
    void announce(const std::string &words);
    void nameCountdown(int secondsShown);
    void focusMoved();
    void labelFocus();
    void tellLabelsChanged();
    void moveFocusOn(bool next);

    ExposureClock &clock;
    Exposure exposure;
    // The sleep lock, the screen readers' words and the end's sound, as the exposure goes.
    ExposureFollowers followers;
    Announcement *announcement;
    KeyFilter *keys;

    QLabel *Lcount;
    Indicator *Led;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Lmin;
    QLabel *Lsec;
    Selector *MinScrol;
    Selector *SecScrol;
    QPushButton *BtnStart;
    QPushButton *BtnStop;
    QPushButton *BtnCancel;
    QPushButton *BtnQuit;
    TickSource *Tdown;
    // The close control, live under the end box on some window managers.
    CloseUnderBox closeUnderBox{this};
};
