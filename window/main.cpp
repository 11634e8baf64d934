#include "FontSubstitutes.h"
#include "LibraryLines.h"
#include "Palvrin.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // No display name: window managers would append it to the caption.
    QApplication::setApplicationName(QStringLiteral("palvrin"));
    installFontSubstitutes();

    LibraryLines lines;
    Palvrin window(lines);
    if (!window.startUp())
        return 1;
    window.show();
    return app.exec();
}
