// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandardPathsMessages.h"

#include <QString>
#include <QtGlobal>

#include <unistd.h>

namespace {

QtMessageHandler previous = nullptr;

void prefixing(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    static const QString source = QStringLiteral("QStandardPaths: ");
    const qsizetype at = text.indexOf(source);
    // At the start, or after the ": " qErrnoWarning puts before a text of its own.
    const QString before = at >= 0 ? text.left(at).trimmed() : QString();
    if (at < 0 || !(before.isEmpty() || before == QLatin1String(":"))) {
        if (previous)
            previous(type, context, text);
        return;
    }
    const QByteArray line = "palvrin: " + text.mid(at).toLocal8Bit() + '\n';
    // One write, so that lines of several processes never interleave.
    [[maybe_unused]] const ssize_t written
        = ::write(STDERR_FILENO, line.data(), size_t(line.size()));
}

} // namespace

void prefixStandardPathsMessages()
{
    previous = qInstallMessageHandler(prefixing);
}
