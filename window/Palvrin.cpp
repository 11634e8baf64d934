// SPDX-License-Identifier: GPL-3.0-or-later
#include "Palvrin.h"

#include "Announcement.h"
#include "FrameLine.h"
#include "Indicator.h"
#include "KeyFilter.h"
#include "Layout.h"
#include "NormalSize.h"
#include "Selector.h"
#include "TickSource.h"
#include "TimeTexts.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <string_view>
#include <utility>

namespace {

// The layout's twips (Layout.h) in the window's pixels.
constexpr int px(int twips)
{
    return twips / Layout::TwipsPerPixel;
}

QRect twips(Layout::Box box)
{
    return {px(box.left), px(box.top), px(box.width), px(box.height)};
}

QPoint twips(Layout::Spot spot)
{
    return {px(spot.x), px(spot.y)};
}

QSize twips(Layout::Size size)
{
    return {px(size.width), px(size.height)};
}

QFont boldFont(const QString &family, qreal points)
{
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// Lcount, Lmin and Lsec: a bordered white field with a big centred text.
QLabel *field(QWidget *parent, const QString &name, const QColor &textColour, const QRect &rect)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(rect);
    label->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    label->setLineWidth(1);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(boldFont(QStringLiteral("Arial"), 14.25));
    label->setAutoFillBackground(true);
    QPalette p = label->palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, textColour);
    label->setPalette(p);
    return label;
}

// Label3 and Label4: a caption that sizes itself to its text.
QLabel *caption(QWidget *parent, const QString &name, const QString &text, QPoint at)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(boldFont(QStringLiteral("MS Sans Serif"), 8.25));
    label->move(at);
    // Sized to its text once the window is up (buildControls); given a size meanwhile, as
    // a widget shown without one is measured right away.
    label->resize(0, 0);
    return label;
}

Selector *selector(QWidget *parent, const QString &name, int maximum, const QRect &rect)
{
    auto *bar = new Selector(maximum, parent);
    bar->setObjectName(name);
    bar->setGeometry(rect);
    return bar;
}

QPushButton *pushButton(QWidget *parent, const QString &name, const QString &text,
                        const QRect &rect)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(rect);
    // Return presses the focused button, as Space does; outside a dialog Qt needs this for it.
    // Keypad Enter does not, nor a held key's repeats (KeyRules).
    button->setAutoDefault(true);
    return button;
}

// The window's icon, from the PNGs at the sizes a window's icon is shown at (title bars, task
// bars, window switchers); larger ones come from the installed icon theme. Every size goes to
// the display at start-up, and 128 and 256 px would be four fifths of it. Made of pixmaps and
// read as PNG outright, it loads no plugin: the SVG icon engine and every image format's plugin,
// asked in turn whether they read the file, would cost start-up time for nothing.
QIcon palvrinIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QImageReader reader(QStringLiteral(":/icons/palvrin-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

FrameLine *line(QWidget *parent, const QString &name, Layout::Stroke stroke)
{
    auto *line = new FrameLine(twips(stroke.from), twips(stroke.to), parent);
    line->setObjectName(name);
    return line;
}

} // namespace

Palvrin::Palvrin(InterfaceLines &lines, ExposureClock &clock, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint),
      clock(clock),
      exposure(*this, lines, clock, *this),
      followers(
          exposure, clock, [this](const std::string &words) { announce(words); },
          [this](const MachineSleep::Telling &told) { tellSleep(told); })
{
    setUpFrame();
    buildControls();
    // The countdown's timer, armed at the deadlines the exposure's clock gives.
    Tdown = new TickSource(clock, this);
    Tdown->setObjectName(QStringLiteral("Tdown"));
    nameForScreenReaders();
    setDirectionAndTabOrder();
    filterKeys();
    connectControls();
    // Found on the guard's thread, or in a line call: taken here, in the window's own turn.
    clock.onSleep(
        [this] { QMetaObject::invokeMethod(this, &Palvrin::settleSleep, Qt::QueuedConnection); });
    placeWindow();
}

void Palvrin::setUpFrame()
{
    setObjectName(QStringLiteral("Palvrin"));
    setWindowTitle(QStringLiteral("Palvrin Insoleuse"));
    setWindowIcon(palvrinIcon());
    // The buttons' face, so that their captions fit whatever the desktop's default font.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(8.25);
    setFont(font);
    setFixedSize(twips(Layout::Window));
    new NormalSize(this);
}

void Palvrin::buildControls()
{
    Lcount = field(this, QStringLiteral("Lcount"), QColor(255, 0, 0), twips(Layout::Lcount));
    Lcount->setText(QStringLiteral("00:00"));
    Led = new Indicator(this);
    Led->setObjectName(QStringLiteral("Led"));
    Led->setGeometry(twips(Layout::Led));
    Label3
        = caption(this, QStringLiteral("Label3"), QStringLiteral("Minutes"), twips(Layout::Label3));
    Label4 = caption(this, QStringLiteral("Label4"), QStringLiteral("Secondes"),
                     twips(Layout::Label4));
    Lmin = field(this, QStringLiteral("Lmin"), QColor(0, 0, 255), twips(Layout::Lmin));
    Lsec = field(this, QStringLiteral("Lsec"), QColor(0, 0, 255), twips(Layout::Lsec));
    MinScrol = selector(this, QStringLiteral("MinScrol"), 10, twips(Layout::MinScrol));
    SecScrol = selector(this, QStringLiteral("SecScrol"), 59, twips(Layout::SecScrol));
    BtnStart = pushButton(this, QStringLiteral("BtnStart"), QStringLiteral("Start"),
                          twips(Layout::BtnStart));
    BtnStop = pushButton(this, QStringLiteral("BtnStop"), QStringLiteral("Stop"),
                         twips(Layout::BtnStop));
    BtnCancel = pushButton(this, QStringLiteral("BtnCancel"), QStringLiteral("Cancel"),
                           twips(Layout::BtnCancel));
    BtnQuit = pushButton(this, QStringLiteral("BtnQuit"), QStringLiteral("Quit"),
                         twips(Layout::BtnQuit));
    line(this, QStringLiteral("Line1"), Layout::Line1);
    line(this, QStringLiteral("Line4"), Layout::Line4);
    FrameLine *line3 = line(this, QStringLiteral("Line3"), Layout::Line3);
    FrameLine *line2 = line(this, QStringLiteral("Line2"), Layout::Line2);
    line3->setColour(Qt::white);
    line2->setColour(Qt::white);

    // The captions take their text's size as the event loop starts, before the first frame:
    // measuring text loads the font database, which need not hold up the window's mapping.
    QTimer::singleShot(0, this, [this] {
        Label3->adjustSize();
        Label4->adjustSize();
    });
}

void Palvrin::nameForScreenReaders()
{
    // Screen readers read a label by its accessible name, so a name set here would hide the
    // time the label shows. The selection's fields keep their text as their name: Qt renames
    // them with each new text and tells the bus, so a reader always finds the time shown. The
    // countdown is named by the time it shows in words, with the state while an exposure is
    // under way (Announcer::countdownName). Screen readers (Orca) speak a rename only on the
    // object with the focus, which a label never has, so nothing is read out every second.
    // What each field is goes in its description. The buttons are named by their captions, as
    // a sighted helper and voice control call them, and described in French. The captions'
    // names are their texts, and the lines are not shown to screen readers (Accessibility.cpp).
    nameCountdown(0);
    Lmin->setAccessibleDescription(QStringLiteral("Minutes choisies"));
    Lsec->setAccessibleDescription(QStringLiteral("Secondes choisies"));
    Led->setAccessibleName(QStringLiteral("Voyant d'exposition"));
    MinScrol->setAccessibleName(QStringLiteral("Réglage des minutes"));
    SecScrol->setAccessibleName(QStringLiteral("Réglage des secondes"));
    BtnStart->setAccessibleDescription(QStringLiteral("Démarrer"));
    BtnStop->setAccessibleDescription(QStringLiteral("Arrêter"));
    BtnCancel->setAccessibleDescription(QStringLiteral("Annuler"));
    BtnQuit->setAccessibleDescription(QStringLiteral("Quitter"));
    announcement = new Announcement(this);
    announcement->setObjectName(QStringLiteral("Announcement"));
    connect(qApp, &QApplication::focusChanged, this, &Palvrin::focusMoved);
    // A press comes before its click's focus changes, and a screen reader with a label cached
    // from before takes the news at once, while the button is still held.
    for (QPushButton *button : {BtnStart, BtnStop, BtnCancel, BtnQuit})
        connect(button, &QPushButton::pressed, this, &Palvrin::tellLabelsChanged);
}

void Palvrin::setDirectionAndTabOrder()
{
    // Left to right whatever the desktop's direction: the layout is placed, not laid out, so
    // nothing else would mirror, and a right-to-left scroll bar swaps its arrows: the seconds'
    // right arrow would lower the time.
    setLayoutDirection(Qt::LeftToRight);

    // The whole chain as the window lists it; the labels and the indicator take no focus, so
    // Tab goes MinScrol, SecScrol, BtnStart, BtnStop, BtnCancel, BtnQuit.
    QWidget *const order[] = {MinScrol, SecScrol, BtnStart, BtnStop, Lmin, BtnCancel,
                              Lsec,     Label3,   Label4,   Lcount,  Led,  BtnQuit};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    MinScrol->setFocus();
}

void Palvrin::filterKeys()
{
    keys = new KeyFilter(this);
    for (QPushButton *button : {BtnStart, BtnStop, BtnCancel, BtnQuit})
        keys->watch(button);
    keys->watch(MinScrol);
    keys->watch(SecScrol);
}

void Palvrin::connectControls()
{
    // A sleep found meanwhile is taken before the user's operation runs.
    const auto afterSleep = [this](void (Exposure::*operation)()) {
        return [this, operation] {
            settleSleep();
            (exposure.*operation)();
        };
    };
    connect(BtnStart, &QPushButton::clicked, this, afterSleep(&Exposure::start));
    connect(BtnStop, &QPushButton::clicked, this, afterSleep(&Exposure::stop));
    connect(BtnCancel, &QPushButton::clicked, this, afterSleep(&Exposure::cancel));
    connect(BtnQuit, &QPushButton::clicked, this, afterSleep(&Exposure::quit));
    connect(MinScrol, &Selector::valueChanged, this, afterSleep(&Exposure::minutesSelection));
    connect(SecScrol, &Selector::valueChanged, this, afterSleep(&Exposure::secondsSelection));
    connect(Tdown, &TickSource::timeout, this, [this] {
        // The tick first: it fell due before the sleep was taken, and the guard keeps the lamp
        // off until then, so its raise is refused and its second counted; the pause follows.
        exposure.tick();
        settleSleep();
    });
}

void Palvrin::placeWindow()
{
    // Centred by the program itself: without a window manager a window opens at 0,0. The frame
    // is not known before the first show, so it is the client area that is centred.
    QRect placed = rect();
    placed.moveCenter(screen()->availableGeometry().center());
    setGeometry(placed);
}

bool Palvrin::startUp()
{
    // Without its timer no countdown could end: the port is not even opened.
    if (!Tdown->isReady())
        return false;
    if (exposure.startUp())
        return true;
    emit interfaceRefused();
    return false;
}

Palvrin::~Palvrin()
{
    clock.onSleep(nullptr);
    // QWidget's own destructor hands the focus on, and this part of the window is gone by then.
    disconnect(qApp, &QApplication::focusChanged, this, &Palvrin::focusMoved);
}

void Palvrin::programStopping()
{
    settleSleep();
    exposure.programStopping();
}

void Palvrin::programContinued()
{
    // A machine that slept while the program was stopped keeps the exposure paused.
    settleSleep();
    exposure.programContinued();
}

void Palvrin::useSleepLock(MachineSleep::Lock *lock)
{
    followers.useSleepLock(lock);
}

void Palvrin::usePortDriver(MachineSleep::DriverLook look)
{
    followers.usePortDriver(std::move(look));
}

void Palvrin::machineSleeping()
{
    followers.machineSleeping();
}

void Palvrin::machineWoken()
{
    followers.machineWoken();
}

void Palvrin::settleSleep()
{
    followers.takeSleep();
}

void Palvrin::tellSleep(const MachineSleep::Telling &told)
{
    std::fprintf(stderr, "%s\n", told.line.c_str());
    // The same words, whatever they are, without the prefix that names the program on standard
    // error: the notice carries the program's name and icon.
    constexpr std::string_view prefix = "palvrin: ";
    const std::string_view words
        = std::string_view(told.line).substr(told.line.starts_with(prefix) ? prefix.size() : 0);
    emit desktopNotice(QString::fromUtf8(words.data(), qsizetype(words.size())), true);
    // Last, so that it is not cut off by the pause's own announcement, whose words it holds.
    if (!told.spoken.empty())
        announce(told.spoken);
}

bool Palvrin::focusNextPrevChild(bool next)
{
    QWidget *focused = focusWidget();
    if (!focused || focused->isEnabled())
        return QWidget::focusNextPrevChild(next); // Tab and Shift+Tab
    // After the operation's turn, and before its words are told (Announcement).
    QTimer::singleShot(0, this, [this, next] { moveFocusOn(next); });
    announcement->focusMoved({});
    return true;
}

void Palvrin::moveFocusOn(bool next)
{
    // Unless the operation has given the focus a place of its own (the reset's MinScrol).
    QWidget *focused = focusWidget();
    if (focused && !focused->isEnabled())
        QWidget::focusNextPrevChild(next);
}

void Palvrin::closeEvent(QCloseEvent *event)
{
    // Closing runs none of the program's operations, so not even a tick that falls due before
    // the program has ended.
    clock.switchTdown(TdownSwitch::Off, 0);
    QWidget::closeEvent(event);
}

QLabel *Palvrin::label(Label label) const
{
    switch (label) {
    case Label::Lmin: return Lmin;
    case Label::Lsec: return Lsec;
    case Label::Lcount: return Lcount;
    }
    Q_UNREACHABLE();
}

Selector *Palvrin::scrollBar(ScrollBar bar) const
{
    switch (bar) {
    case ScrollBar::MinScrol: return MinScrol;
    case ScrollBar::SecScrol: return SecScrol;
    }
    Q_UNREACHABLE();
}

QPushButton *Palvrin::button(Button button) const
{
    switch (button) {
    case Button::BtnStart: return BtnStart;
    case Button::BtnStop: return BtnStop;
    case Button::BtnCancel: return BtnCancel;
    case Button::BtnQuit: return BtnQuit;
    }
    Q_UNREACHABLE();
}

std::string Palvrin::text(Label which) const
{
    return label(which)->text().toStdString();
}

void Palvrin::setText(Label which, const std::string &text)
{
    label(which)->setText(QString::fromStdString(text));
    if (which == Label::Lcount)
        followers.countShown(secondsIn(text));
}

int Palvrin::value(ScrollBar bar) const
{
    return scrollBar(bar)->value();
}

void Palvrin::setValue(ScrollBar bar, int value)
{
    // The exposure runs the selection for its own changes; valueChanged is the user's.
    const QSignalBlocker quiet(scrollBar(bar));
    scrollBar(bar)->setValue(value);
}

void Palvrin::setControlEnabled(ScrollBar bar, bool enabled)
{
    scrollBar(bar)->setEnabled(enabled);
}

void Palvrin::giveFocus(ScrollBar bar)
{
    scrollBar(bar)->setFocus();
}

void Palvrin::setControlEnabled(Button which, bool enabled)
{
    button(which)->setEnabled(enabled);
}

void Palvrin::setLed(LedState state)
{
    Led->setState(state);
}

void Palvrin::switchTdown(TdownSwitch, int)
{
    // Tdown's timer is armed by the exposure's clock, and the change it makes is told by the
    // exposure's state.
}

void Palvrin::announce(const std::string &words)
{
    nameCountdown(secondsIn(Lcount->text().toStdString()));
    labelFocus();
    if (!words.empty())
        announcement->say(QString::fromStdString(words));
}

void Palvrin::nameCountdown(int secondsShown)
{
    const QString name = QString::fromStdString(followers.announcer().countdownName(secondsShown));
    if (name == Lcount->accessibleName())
        return;
    Lcount->setAccessibleName(name);
    if (Lcount->buddy())
        tellLabelsChanged();
}

void Palvrin::focusMoved()
{
    labelFocus();
    tellLabelsChanged();
    // The countdown's words lead the new focus's presentation: no notification repeats them.
    const bool labelled = focusWidget() && Lcount->buddy() == focusWidget();
    announcement->focusMoved(labelled ? Lcount->accessibleName() : QString());
}

void Palvrin::labelFocus()
{
    // A screen reader reads a control's label before its name, on the focus and on Where Am I.
    QWidget *focused = focusWidget();
    bool labelled = false;
    switch (followers.announcer().labelled()) {
    case Announcer::Labelled::Buttons:
        labelled = qobject_cast<QPushButton *>(focused) && focused->parentWidget() == this;
        break;
    case Announcer::Labelled::MinScrol: labelled = focused == MinScrol; break;
    case Announcer::Labelled::Nothing: break;
    }
    if (!labelled)
        focused = nullptr;
    if (Lcount->buddy() != focused) {
        Lcount->setBuddy(focused);
        tellLabelsChanged();
    }
}

void Palvrin::tellLabelsChanged()
{
    // Orca 48 keeps what a control's relations point to until the accessible tree changes (or
    // for a minute): the countdown is told again as one of the window's children, which has it
    // look again. Orca 48.1 also keeps the text of a control's label, and never lets go of it
    // (its cache of labels is never cleared), which this cannot mend. Orca 43 reads labels
    // afresh each time, and takes this for nothing.
    QAccessibleEvent told(Lcount, QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&told);
}

void Palvrin::closeWindow()
{
    close();
}

void Palvrin::showMessage(const std::string &text)
{
    // The application's title as caption, whatever the executable is called.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("palvrin"), QString::fromStdString(text),
                    QMessageBox::Ok, this);
    // Some styles put a picture on the OK button; the box shows its text alone.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    // Its OK as the window's buttons: pressed once, and never by keypad Enter.
    QAbstractButton *ok = box.button(QMessageBox::Ok);
    keys->watch(ok);
    // The message describes the OK button, which has the focus, so that a screen reader's Where
    // Am I reads it there. Made the button's label too, it is no longer one of the box's
    // unrelated labels, which a screen reader reads as the box opens: said once, with the
    // button, and not twice.
    ok->setAccessibleDescription(QString::fromStdString(text));
    if (auto *message = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        message->setBuddy(ok);
    box.exec();
}

void Palvrin::beep()
{
    followers.ringEnd();
    // The end of an exposure: a user in another window learns that the lamp is off.
    QApplication::alert(this);
    // The window manager unmaps a window that is minimised or on another workspace: the end box,
    // which opens over it, would not be seen either.
    const QWindow *shown = windowHandle();
    if (isMinimized() || !shown || !shown->isExposed())
        emit desktopNotice(QString::fromUtf8(Exposure::EndMessage), false);
}
