#include "Accessibility.h"
#include "FontSubstitutes.h"
#include "Palvrin.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prepareAccessibility();
    QApplication app(argc, argv);
    // No display name: window managers would append it to the caption.
    QApplication::setApplicationName(QStringLiteral("palvrin"));
    // The menu entry's name: Wayland compositors find the entry, and so the icon, by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.palvrin.palvrin"));
    installFontSubstitutes();

    Palvrin window;
    if (!window.startUp())
        return 1;
    window.show();
    return app.exec();
}
