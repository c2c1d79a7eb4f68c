/*
 * Keeps a program's login entry as a small text file and its icon as a PNG in the user's data
 * folder. Writing passes the program path through two layers, first the quoting of an Exec
 * argument, then the string escapes of a desktop file. Reading undoes only the outer layer, so the
 * command read back has the form autostartExecArgument gives, not the bare path. No state is kept
 * between calls: each one goes to the disk again, and failures come back as false or an empty
 * string.
 */
#include "Platform/LdAutostart.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

namespace {
// An entry is a few lines; a larger file is not ours to parse.
constexpr qint64 kMaxEntryBytes = 64 * 1024;
// A 256 x 256 PNG icon is well below this.
constexpr qint64 kMaxIconBytes = 4 * 1024 * 1024;

// The parts are joined unchecked; the read, write and remove functions turn away an empty folder
// or name before they come here.
QString entryPath(const QString& folder, const QString& name)
{
    return folder + "/" + name + ".desktop";
}

// Escapes of a desktop file string value.
QString escapeString(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    // The reader trims each value before unescaping it, so a plain leading space would be lost;
    // written as \s it survives. Only the first character needs this, as inner spaces are not
    // trimmed.
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QLatin1String("\\s"));
    return out;
}

QString unescapeString(const QString& value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        // Stepping over the escaped character here keeps it from being read twice: two backslashes
        // followed by n give one backslash and an n, not a line break.
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        // An unknown escape keeps its backslash, so no text is lost.
        default:
            out += QLatin1Char('\\');
            out += next;
        }
    }
    return out;
}

// Only the word itself counts, in any case; an empty or odd value is neither true nor false and
// leaves the entry switched on.
bool isFalse(const QString& value)
{
    return value.trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

bool isTrue(const QString& value)
{
    return value.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}
} // namespace

namespace LdPlatform {
QString autostartFolder()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config.isEmpty() ? QString() : config + "/autostart";
}

// The path /opt/a b$c becomes "/opt/a b\$c" with its quotes, and /opt/50% becomes /opt/50%%
// without any, since a percent sign alone does not call for quoting.
QString autostartExecArgument(const QString& program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (const QChar c : program) {
        if (reserved.contains(c))
            quote = true;
    }
    QString argument;
    if (quote) {
        argument += QLatin1Char('"');
        for (const QChar c : program) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                argument += QLatin1Char('\\');
            argument += c;
        }
        argument += QLatin1Char('"');
    } else {
        argument = program;
    }
    // "%" starts a field code in Exec.
    argument.replace(QLatin1Char('%'), QLatin1String("%%"));
    return argument;
}

QString readAutostartCommand(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || name.isEmpty())
        return QString();
    const QString path = entryPath(folder, name);
    if (!QFile::exists(path))
        return QString();
    QByteArray content;
    QString error;
    if (!LdFileUtil::readFileBounded(path, kMaxEntryBytes, content, &error)) {
        LD_LOGW("fail to read %s: %s", path.toUtf8().constData(), error.toUtf8().constData());
        return QString();
    }
    QString exec;
    // Other groups of a desktop file can carry an Exec key of their own, so keys count only while
    // the main group is open.
    bool inMainGroup = false;
    bool switchedOff = false;
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Trimming also drops the carriage return of files with Windows line ends.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // Skips lines without an equals sign and lines with nothing before it.
        if (!inMainGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // A repeated Exec replaces the earlier one, while a switch-off found anywhere in the group
        // stays in force.
        if (key == QLatin1String("Exec"))
            exec = unescapeString(value);
        else if (key == QLatin1String("Hidden") && isTrue(value))
            switchedOff = true;
        else if (key == QLatin1String("X-GNOME-Autostart-enabled") && isFalse(value))
            switchedOff = true;
    }
    return switchedOff ? QString() : exec;
}

bool writeAutostartEntry(const QString& folder, const QString& name, const QString& program,
                         const QString& displayName, const QString& iconName, const QString& windowClass)
{
    if (folder.isEmpty() || name.isEmpty() || program.isEmpty())
        return false;
    if (!QDir().mkpath(folder)) {
        LD_LOGW("fail to make %s", folder.toUtf8().constData());
        return false;
    }
    QString text;
    text += QLatin1String("[Desktop Entry]\n");
    text += QLatin1String("Type=Application\n");
    text += QLatin1String("Name=") + escapeString(displayName.isEmpty() ? name : displayName) + "\n";
    // The order matters: quoting adds backslashes, which escapeString then doubles. For /opt/a$b
    // the file holds "/opt/a\\$b", and one unescape gives "/opt/a\$b" again.
    text += QLatin1String("Exec=") + escapeString(autostartExecArgument(program)) + "\n";
    if (!iconName.isEmpty())
        text += QLatin1String("Icon=") + escapeString(iconName) + "\n";
    if (!windowClass.isEmpty())
        text += QLatin1String("StartupWMClass=") + escapeString(windowClass) + "\n";
    text += QLatin1String("Terminal=false\n");
    // The whole file is replaced, so writing also turns on an entry that was switched off before.
    text += QLatin1String("X-GNOME-Autostart-enabled=true\n");
    QString error;
    if (!LdFileUtil::writeFileAtomically(entryPath(folder, name), text.toUtf8(), &error)) {
        LD_LOGW("fail to write the autostart entry: %s", error.toUtf8().constData());
        return false;
    }
    return true;
}

bool installDesktopIcon(const QString& iconName, const QString& resourcePath)
{
    QFile source(resourcePath);
    if (iconName.isEmpty() || !source.open(QIODevice::ReadOnly))
        return false;
    // Asking for one byte more than the limit makes an oversized picture show up in the size check
    // below.
    const QByteArray picture = source.read(kMaxIconBytes + 1);
    const QImage image = QImage::fromData(picture, "PNG");
    // The theme folder is named after the width alone, 256 giving 256x256, so the picture must be
    // square.
    if (picture.size() > kMaxIconBytes || image.isNull() || image.width() != image.height())
        return false;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return false;
    const QString folder = QStringLiteral("%1/icons/hicolor/%2x%2/apps").arg(data).arg(image.width());
    const QString path = folder + "/" + iconName + ".png";
    QByteArray present;
    QString error;
    // If the present icon cannot be read or differs, control falls through and it is written anew.
    if (QFile::exists(path) && LdFileUtil::readFileBounded(path, kMaxIconBytes, present, &error) &&
        present == picture)
        return true;
    if (!QDir().mkpath(folder) || !LdFileUtil::writeFileAtomically(path, picture, &error)) {
        LD_LOGW("fail to write the desktop icon %s: %s", path.toUtf8().constData(),
                error.toUtf8().constData());
        return false;
    }
    return true;
}

bool removeAutostartEntry(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || name.isEmpty())
        return false;
    const QString path = entryPath(folder, name);
    const QFileInfo info(path);
    QFile file(path);
    // exists() follows links and is false for a link whose target is gone; the isSymLink() test
    // makes sure such a link is still removed.
    if ((!info.exists() && !info.isSymLink()) || file.remove())
        return true;
    LD_LOGW("fail to remove %s: %s", path.toUtf8().constData(), file.errorString().toUtf8().constData());
    return false;
}
} // namespace LdPlatform
