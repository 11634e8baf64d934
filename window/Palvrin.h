// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Announcer.h"
#include "CloseUnderBox.h"
#include "EndSound.h"
#include "Exposure.h"
#include "ExposureClock.h"
#include "MachineSleep.h"

#include <QWidget>

class Announcement;
class Indicator;
class QLabel;
class QPushButton;
class Selector;
class TickSource;

// The program's only window. It shows what the exposure logic sets and hands every event to it;
// it decides nothing itself.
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

private:
    // The constructor's steps, in this order: the window's frame (title, icon, face, fixed
    // size), its controls in their places, their names and descriptions for screen readers,
    // the keys' direction and Tab chain, the controls' events handed to the exposure, and the
    // window centred on its screen.
    void setUpFrame();
    void buildControls();
    void nameForScreenReaders();
    void setDirectionAndTabOrder();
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

    // A sleep the clock's guard found is taken before anything else runs: no operation may count
    // or light the lamp as if the machine had not slept.
    void settleSleep();
    // What the user is told of a sleep at wake: the line, on standard error and as the desktop's
    // notice, and the words for screen readers.
    void tellSleep(const MachineSleep::Telling &told);

    QLabel *label(Label label) const;
    Selector *scrollBar(ScrollBar bar) const;
    QPushButton *button(Button button) const;

    // Screen readers: the words for a change of state, and the time left read out with
    // whatever has the focus while an exposure is under way.
    void announce(const std::string &words);
    void labelFocusWithTimeLeft();

    ExposureClock &clock;
    Exposure exposure;
    MachineSleep sleep;
    Announcer announcer;
    Announcement *announcement;
    EndSound endSound;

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
