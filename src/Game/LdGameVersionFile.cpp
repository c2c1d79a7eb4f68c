/*
 * Builds and reads back the JSON text of a resource list, and works out which files of an old list
 * a newer one has dropped. contentFor() adds the excluded paths to a fetched list, read() turns
 * such text into a History, and unusedFiles() compares old destinations with the current ones. No
 * state is kept between calls, so the caller carries the results from one step to the next.
 */
#include "Game/LdGameVersionFile.h"

#include "Common/LdLog.h"
#include "Game/LdExcludePathMatcher.h"
#include "Utils/LdInputValidator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}
} // namespace

QStringList LdGameVersionFile::textEntries(const QJsonValue& value)
{
    QStringList out;
    // toArray() gives an empty array for a value of another type, so such a value ends as an empty
    // list, not as an error.
    const QJsonArray entries = value.toArray();
    for (const QJsonValue& entry : entries) {
        if (entry.isString())
            out.append(entry.toString());
    }
    return out;
}

bool LdGameVersionFile::contentFor(const QString& resourceList, const QStringList& excludedPaths,
                                   QByteArray* content)
{
    // Cleared before parsing, so a failed call leaves no bytes of an earlier result behind.
    content->clear();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(resourceList.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    QJsonObject object = document.object();
    // insert() replaces a key that is already there, so a list that brings its own exclusions ends
    // up with the ones passed in.
    object.insert(QStringLiteral("resourcesExcludePath"), QJsonArray::fromStringList(excludedPaths));
    *content = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return true;
}

LdGameVersionFile::History LdGameVersionFile::read(const QByteArray& content)
{
    History history;
    const QString unusable = QStringLiteral("local game verison file is unvalid");
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        history.error = QStringLiteral("local game verison file error,") + parseError.errorString();
        history.logText = parseError.errorString();
        return history;
    }
    // A root that is not an object becomes an empty object here, and is then turned away because
    // it has no "resource" key.
    const QJsonObject root = document.object();
    const QJsonValue resource = root.value(QStringLiteral("resource"));
    if (resource.isUndefined()) {
        history.error = unusable;
        history.logText = unusable;
        return history;
    }
    const QJsonArray entries = resource.toArray();
    // A "resource" of another type also arrives as an empty array. This exit sets error but leaves
    // logText empty, so there is nothing to log.
    if (entries.isEmpty()) {
        history.error = unusable + QStringLiteral("(resource)");
        return history;
    }
    for (const QJsonValue& entry : entries)
        history.dests << entry.toObject().value(QStringLiteral("dest")).toString();

    // Set before the exclusions are checked: a History can carry game info and still not be
    // usable. With this flag set and hasGameInfo false, the list was read but held no game info
    // object.
    history.reachedGameInfo = true;
    const QJsonValue info = root.value(QStringLiteral("currentGameInfo"));
    if (info.isObject()) {
        const QJsonObject object = info.toObject();
        history.hasGameInfo = true;
        history.fileName = object.value(QStringLiteral("fileName")).toString();
        history.md5 = object.value(QStringLiteral("md5")).toString();
        history.version = object.value(QStringLiteral("version")).toString();
    }

    const QJsonValue excluded = root.value(QStringLiteral("resourcesExcludePath"));
    // The key must be present, but its array may be empty: that means nothing was excluded, while
    // a missing key makes the whole file unusable.
    if (excluded.isUndefined()) {
        history.error = unusable + QStringLiteral("(resourcesExcludePath)");
        history.logText = unusable;
        return history;
    }
    history.excludedPaths = textEntries(excluded);
    history.usable = true;
    return history;
}

QStringList LdGameVersionFile::unusedFiles(const QStringList& oldDests, const QMap<QString, QString>& current,
                                           const QStringList& excludedPaths)
{
    const LdExcludePathMatcher excludedMatcher(excludedPaths);
    QStringList unused;
    for (const QString& dest : oldDests) {
        // An entry without a "dest" string was read as an empty name, which must not reach the
        // list of files to delete. current is searched by key, the destination.
        if (dest.isEmpty() || current.contains(dest))
            continue;
        if (excludedMatcher.matches(dest)) {
            LD_LOGI("unusingFile in excludePath:%s", utf8(dest).constData());
            continue;
        }
        // The move thread deletes these below the install folder: a name that would leave it is
        // never one of ours.
        QString reason;
        if (!LdInputValidator::checkRelativePath(dest, &reason)) {
            LD_LOGW("unusingFile refused: %s (%s)", utf8(LdInputValidator::printable(dest)).constData(),
                    utf8(reason).constData());
            continue;
        }
        unused.append(dest);
        LD_LOGI("unusingFiles:%s", utf8(dest).constData());
    }
    return unused;
}
