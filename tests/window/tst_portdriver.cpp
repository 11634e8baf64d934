// SPDX-License-Identifier: GPL-3.0-or-later
// What the port's serial driver does with DTR at a sleep: the library's device found among the
// process's descriptors, and its driver read from a sysfs tree laid out as the kernel's is.

#include "PortDriver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using AtSleep = MachineSleep::Driver::AtSleep;
Q_DECLARE_METATYPE(AtSleep)

class PortDriverTest : public QObject
{
    Q_OBJECT

private slots:
    void driverFromSysfs_data();
    void driverFromSysfs();
    void heldDeviceIsTheExclusiveTerminal();
};

void PortDriverTest::driverFromSysfs_data()
{
    QTest::addColumn<QString>("driver"); // device/driver's last part, empty for no device
    QTest::addColumn<QString>("bus");    // device/subsystem's last part
    QTest::addColumn<bool>("uartclk");   // the serial core's attribute
    QTest::addColumn<bool>("found");
    QTest::addColumn<AtSleep>("atSleep");
    QTest::newRow("8250 on PNP") << "serial"
                                 << "pnp" << true << true << AtSleep::LowersDtr;
    QTest::newRow("8250 on a PCI card") << "serial"
                                        << "pci" << true << true << AtSleep::LowersDtr;
    QTest::newRow("FTDI") << "ftdi_sio"
                          << "usb-serial" << false << true << AtSleep::KeepsDtr;
    QTest::newRow("CH341") << "ch341-uart"
                           << "usb-serial" << false << true << AtSleep::KeepsDtr;
    QTest::newRow("CDC ACM") << "cdc_acm"
                             << "usb" << false << true << AtSleep::KeepsDtr;
    QTest::newRow("anything else") << "rfcomm"
                                   << "bluetooth" << false << true << AtSleep::Unknown;
    QTest::newRow("pseudo-terminal") << ""
                                     << "" << false << false << AtSleep::Unknown;
}

void PortDriverTest::driverFromSysfs()
{
    QFETCH(QString, driver);
    QFETCH(QString, bus);
    QFETCH(bool, uartclk);
    QFETCH(bool, found);
    QFETCH(AtSleep, atSleep);

    QTemporaryDir sys;
    QVERIFY(sys.isValid());
    const dev_t device = makedev(188, 3);
    const QString node = sys.filePath("dev/char/188:3");
    QVERIFY(QDir().mkpath(node));
    if (!driver.isEmpty()) {
        QVERIFY(QDir().mkpath(sys.filePath("devices/port")));
        QVERIFY(QFile::link(sys.filePath("devices/port"), node + "/device"));
        QVERIFY(QFile::link("../../bus/" + bus + "/drivers/" + driver,
                            sys.filePath("devices/port/driver")));
        QVERIFY(QFile::link("../../bus/" + bus, sys.filePath("devices/port/subsystem")));
    }
    if (uartclk) {
        QFile clock(node + "/uartclk");
        QVERIFY(clock.open(QIODevice::WriteOnly));
        clock.write("1843200\n");
    }

    const auto got = driverOf(device, sys.path().toStdString());
    QCOMPARE(got.has_value(), found);
    if (!got)
        return;
    QCOMPARE(QString::fromStdString(got->name), driver);
    QCOMPARE(got->atSleep, atSleep);
}

// The library holds its device with TIOCEXCL: that terminal is found, and no other.
void PortDriverTest::heldDeviceIsTheExclusiveTerminal()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(slave >= 0);
    struct stat status = {};
    QCOMPARE(::fstat(slave, &status), 0);

    QVERIFY(!heldSerialDevice().has_value()); // open, but not held
    QCOMPARE(::ioctl(slave, TIOCEXCL), 0);
    const auto held = heldSerialDevice();
    QVERIFY(held.has_value());
    QCOMPARE(quint64(held.value_or(0)), quint64(status.st_rdev));
    // A pseudo-terminal has no device: nothing is known of its driver.
    QVERIFY(!portDriver().has_value());
    ::close(slave);
    ::close(master);
}

QTEST_GUILESS_MAIN(PortDriverTest)
#include "tst_portdriver.moc"
