// SPDX-License-Identifier: GPL-3.0-or-later
// The end sound's player against a sound server that takes the connection and never answers:
// the caller is not held, neither by a play nor by the player's end, while the player's thread
// still waits on the server.

#include "ThemeSound.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class ThemeSoundTest : public QObject
{
    Q_OBJECT

private slots:
    void silentServerHoldsNoCaller();
};

void ThemeSoundTest::silentServerHoldsNoCaller()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray path = folder.filePath("native").toLocal8Bit();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 4) == 0);
    qputenv("PULSE_SERVER", "unix:" + path);
    // No server of the machine's may be started in its place.
    qputenv("PULSE_CLIENTCONFIG", folder.filePath("none.conf").toLocal8Bit());

    int client = -1;
    {
        ThemeSound sound("bell-window-system");
        sound.play();
        // The player's thread reaches the server, which says nothing back.
        pollfd waiting{listener, POLLIN, 0};
        QVERIFY2(::poll(&waiting, 1, 30000) == 1, "the player never connected");
        client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        QVERIFY(client >= 0);
        sound.play();
    }
    // Everything the client sent is read; had the caller waited until the client gave up on the
    // server, its connection would now be closed.
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(client, buffer, sizeof buffer, 0)) > 0) { }
    QCOMPARE(got, ssize_t(-1));
    QCOMPARE(errno, EAGAIN);
    ::close(client);
    ::close(listener);
}

QTEST_GUILESS_MAIN(ThemeSoundTest)
#include "tst_themesound.moc"
