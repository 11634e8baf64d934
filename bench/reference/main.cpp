// SPDX-License-Identifier: GPL-3.0-or-later
// The least a Qt Widgets program can be and still be a window a user works: a fixed-size
// window with a caption and one button. The benchmarks put the program's start-up, memory and
// idle cost beside this one's.
//
// With --countdown it also shows a count in big bold figures, redrawn once a second by a
// precise timer: the yardstick for what the program's ticks cost.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    const bool countdown = argc > 1 && std::strcmp(argv[1], "--countdown") == 0;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Reference"));
    window.setFixedSize(287, 135);
    auto *quit = new QPushButton(QStringLiteral("Quit"), &window);
    quit->setGeometry(216, 104, 65, 25);
    QObject::connect(quit, &QPushButton::clicked, &app, &QApplication::quit);

    QTimer timer;
    int left = 600;
    if (countdown) {
        auto *count = new QLabel(QStringLiteral("10:00"), &window);
        count->setGeometry(12, 16, 57, 25);
        count->setAlignment(Qt::AlignCenter);
        QFont font = count->font();
        font.setPointSizeF(14.25);
        font.setBold(true);
        count->setFont(font);
        timer.setInterval(1000);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, count, [count, &left] {
            left = left > 0 ? left - 1 : 600;
            count->setText(QString::asprintf("%02d:%02d", left / 60, left % 60));
        });
        timer.start();
    }
    window.show();
    return app.exec();
}
