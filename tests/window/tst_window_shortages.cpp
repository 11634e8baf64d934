// SPDX-License-Identifier: GPL-3.0-or-later
// What the program cannot run without, run out of in this process: each is told in one line,
// the program ends with a failure status instead of aborting, and the lamp stays off.

#include "Application.h"
#include "BoxAnswerer.h"
#include "ShownWindow.h"

#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

namespace {

// Standard error, the descriptor, into a file while it lives.
class StandardErrorText
{
public:
    StandardErrorText()
    {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StandardErrorText()
    {
        restore();
        std::fclose(m_file);
    }
    // Standard error as it was; the text caught so far.
    QByteArray restore()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        QByteArray text;
        char buffer[4096];
        ssize_t got;
        for (off_t at = 0; (got = ::pread(::fileno(m_file), buffer, sizeof buffer, at)) > 0;
             at += got)
            text.append(buffer, got);
        return text;
    }

private:
    std::FILE *m_file = nullptr;
    int m_saved = -1;
};

// The descriptor limit lowered, while it lives, to what this process has open: nothing more
// can be opened.
class NoDescriptorLeft
{
public:
    NoDescriptorLeft()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_before);
        int fd = 0;
        while (::fcntl(fd, F_GETFD) >= 0)
            ++fd;
        const rlimit none{rlim_t(fd), m_before.rlim_max};
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
    }
    ~NoDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &m_before); }
    bool isLowered() const { return m_lowered; }

private:
    rlimit m_before{};
    bool m_lowered = false;
};

} // namespace

class TestShortages : public QObject
{
    Q_OBJECT

private slots:
    void noTimerFile();
    void outOfMemoryAtTheEndBox();
};

// The window's timer file cannot be had: start-up refuses before the port is opened.
void TestShortages::noTimerFile()
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("the sanitizer build's runtime needs descriptors of its own for its checks (it probes "
          "memory through a pipe), and takes every object for a bad one without them");
#endif
#endif
    RecordingLines lines;
    LampGuard guard(lines);
    ExposureClock clock(guard);
    StandardErrorText caught;
    std::unique_ptr<Palvrin> window;
    {
        NoDescriptorLeft limit;
        QVERIFY(limit.isLowered());
        window = std::make_unique<Palvrin>(guard, clock);
    }
    const bool started = window->startUp();
    const QByteArray told = caught.restore();
    QVERIFY(!started);
    QCOMPARE(lines.calls, QStringList());
    QCOMPARE(told,
             QByteArray("palvrin: no timer file for the countdown: Too many open files (the "
                        "descriptor limit, ulimit -n, is too low)\n"));
}

// Memory runs out while the end box is open: one line, the event loops end with status 1, and
// the lamp is off.
void TestShortages::outOfMemoryAtTheEndBox()
{
    ShownWindow w;
    QVERIFY(w.startAndShow());
    w.startWithSeconds(1);
    bool thrown = false;
    BoxAnswerer answerer;
    answerer.whileOpen = [&thrown] {
        if (!std::exchange(thrown, true))
            throw std::bad_alloc();
    };
    QTimer::singleShot(0, &w.window, [&w] {
        w.tick();
        w.tick(); // the last: the end box opens, and memory runs out in its loop
    });
    StandardErrorText caught;
    const int status = QCoreApplication::exec();
    const QByteArray told = caught.restore();
    QVERIFY(thrown);
    QCOMPARE(status, 1);
    QCOMPARE(told,
             QByteArray("palvrin: out of memory (the address-space limit, ulimit -v, or the "
                        "machine's memory is used up); the program ends, its lamp off\n"));
    QCOMPARE(w.lines.calls.filter(QStringLiteral("DTR ")).last(), QStringLiteral("DTR 0"));
}

// The program's own application object, whose handling of an exhausted memory is under test.
int main(int argc, char *argv[])
{
    Application app(argc, argv);
    TestShortages test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_shortages.moc"
