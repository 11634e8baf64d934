// The least a Qt Widgets program can be and still be a window a user works: a fixed-size
// window with a caption and one button. The benchmarks put the program's start-up, memory and
// idle cost beside this one's.
#include <QApplication>
#include <QPushButton>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Reference"));
    window.setFixedSize(287, 135);
    auto *quit = new QPushButton(QStringLiteral("Quit"), &window);
    quit->setGeometry(216, 104, 65, 25);
    QObject::connect(quit, &QPushButton::clicked, &app, &QApplication::quit);
    window.show();
    return app.exec();
}
