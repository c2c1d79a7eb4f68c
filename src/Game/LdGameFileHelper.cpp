/*
 * Compares dotted version strings, tests a file's MD5, measures free disk space and turns a
 * relative dest into a path inside a staging folder. getGameFileCacheSize goes through
 * getGameCachePath, which checks dest and then asks stagingFolder for the base, so a refused dest
 * ends as size 0. The version, MD5 and disk tests are static and use no object state; the staging
 * lookups depend only on the LdSystem pointer fixed at construction.
 */
#include "Game/LdGameFileHelper.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "Game/LdGameFileManager.h"
#include "Report/LdEventReport.h"
#include "System/LdSystem.h"
#include "Utils/LdFileHash.h"
#include "Utils/LdInputValidator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStringList>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// One version part: decimal digits only, within 32 bits unsigned.
bool toPart(const QString& text, quint32& out)
{
    // Ten characters is the length of 4294967295, so the 64-bit sum below cannot overflow before
    // the range test.
    if (text.isEmpty() || text.size() > 10)
        return false;
    quint64 value = 0;
    for (const QChar c : text) {
        // Only ASCII digits pass; a sign, a space or a digit of another script makes the whole
        // version not comparable.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        value = value * 10 + quint64(c.unicode() - '0');
    }
    if (value > 0xFFFFFFFFull)
        return false;
    out = quint32(value);
    return true;
}
} // namespace

LdGameFileHelper* LdGameFileHelper::instance()
{
    return LdSingleton<LdGameFileHelper>::instance([] { return new LdGameFileHelper(); });
}

LdGameFileHelper::LdGameFileHelper(LdSystem* system, QObject* parent) : QObject(parent), m_pSystem(system) {}

int LdGameFileHelper::compareVersion(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return -1;
    // Empty parts are kept, so "1..2" has three parts and yields -1 once its middle part is
    // reached.
    const QStringList src = a.split(QLatin1Char('.'));
    const QStringList dst = b.split(QLatin1Char('.'));
    LD_LOGI("src:%s,size=%d,dst:%s,size=%d", utf8(a).constData(), int(src.size()), utf8(b).constData(),
            int(dst.size()));
    if (src.size() != dst.size())
        return src.size() > dst.size() ? 1 : 2;
    // Parts compare as numbers from the left: "1.10.0" against "1.9.5" gives 1, because 10 > 9.
    // Parts after the first difference are not parsed.
    for (int i = 0; i < src.size(); ++i) {
        quint32 left = 0;
        quint32 right = 0;
        if (!toPart(src.at(i), left) || !toPart(dst.at(i), right))
            return -1;
        if (left != right)
            return left > right ? 1 : 2;
    }
    return 0;
}

bool LdGameFileHelper::checkFileMd5(const QString& path, const QString& md5)
{
    if (path.isEmpty() || md5.isEmpty() || !QFileInfo::exists(path))
        return false;
    // Holds 32 hexadecimal digits and the closing NUL that fromLatin1 relies on.
    char computed[33] = {};
    if (GetFileMd5Sign(path, computed) != 0)
        return false;
    const QString hex = QString::fromLatin1(computed);
    if (!LdInputValidator::sameMd5(hex, md5)) {
        LD_LOGW("%s != %s", utf8(md5).constData(), computed);
        return false;
    }
    return true;
}

QString LdGameFileHelper::stagingFolder(bool isPreDownload)
{
    LdSystem* system = m_pSystem;
    if (!system) {
        // The game file manager tells the process-wide folders where the install folder is.
        LdGameFileManager::instance();
        system = LdSystem::instance();
    }
    QString folder =
        isPreDownload ? system->getGamePreDownloadDirectoryPath() : system->getGameDirectoryPath();
    // Callers append "/dest" themselves, so trailing slashes go; the size test keeps a bare "/"
    // intact.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

int LdGameFileHelper::getGameCachePath(bool isPreDownload, QString& path, const QString& dest)
{
    // Cleared first, so a failed call cannot leave the caller with an earlier path.
    path.clear();
    if (dest.isEmpty())
        return -1;
    // The staged copy is written and deleted at this path: a dest from the server must not lead
    // out of the staging folder.
    QString reason;
    if (!LdInputValidator::checkRelativePath(dest, &reason)) {
        LD_LOGW("unsafe dest refused: %s (%s)", utf8(LdInputValidator::printable(dest)).constData(),
                utf8(reason).constData());
        return -1;
    }
    const QString folder = stagingFolder(isPreDownload);
    if (folder.isEmpty()) {
        LdEventReport::reportSelfErrorMessage("game cache path is null", -1);
        return -1;
    }
    // Both values go in with one arg call, so a "%2" inside the folder name is not taken for a
    // placeholder.
    path = QStringLiteral("%1/%2").arg(folder, dest);
    return 0;
}

qint64 LdGameFileHelper::getGameFileCacheSize(bool isPreDownload, const QString& dest)
{
    if (dest.isEmpty())
        return 0;
    QString path;
    if (getGameCachePath(isPreDownload, path, dest) != 0)
        return 0;
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LD_LOGW("open file error:%s", utf8(path).constData());
        return 0;
    }
    return file.size();
}

qint64 LdGameFileHelper::availableBytes(const QString& path)
{
    if (path.isEmpty())
        return -1;
    QString folder = QDir::cleanPath(QDir(path).absolutePath());
    // Climbs to the nearest existing folder: for "D:/Games/New/Sub" with only "D:/Games" present,
    // it stops there.
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        // A root is its own parent; without this test a missing drive would loop forever.
        if (parent == folder)
            return -1;
        folder = parent;
    }
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
}
