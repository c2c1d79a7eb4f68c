/*
 * Turns the text of the game index into an LdChunkIndex, stopping at the first field that breaks a
 * rule. The chunk switch is read first, then the "default" section, then the pre-download switch
 * and its section; both sections go through the same section reader. Errors travel up as a code
 * with a text. The result is filled as the reading goes, so after a nonzero code it can hold a
 * valid default section next to a failed pre-download one: only a return of 0 makes it usable.
 */
#include "ChunkDown/LdChunkIndexParser.h"

#include "ChunkDown/LdChunkLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace {
// A missing key or a value that is no array yields an empty list, and elements that are not
// strings are skipped: ["a", 1, "b"] gives a and b.
QStringList textList(const QJsonValue& value)
{
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& v : array) {
        if (v.isString())
            list << v.toString();
    }
    return list;
}

int fail(QString& errorText, int code, const QString& text)
{
    errorText = text;
    return code;
}

// The CDN list of the "default" section serves both sections.
int parseDefault(const QJsonObject& root, LdChunkIndex& index, QString& errorText)
{
    const QJsonValue defaultValue = root.value(QStringLiteral("default"));
    const QJsonObject defaultObject = defaultValue.toObject();
    // A missing key reads as an undefined value, so it is refused here just like a wrong type or
    // an empty object.
    if (!defaultValue.isObject() || defaultObject.isEmpty())
        return fail(errorText, -2, QStringLiteral("game index json field default type wrong"));
    const QJsonValue cdnValue = defaultObject.value(QStringLiteral("cdnList"));
    if (!cdnValue.isArray())
        return fail(errorText, -2, QStringLiteral("game index json field cdnList type wrong"));
    // Built once for each record, so an entry's missing keys are reported for both.
    const QJsonArray cdnArray = cdnValue.toArray();
    index.defaultConfig.cdnList = LdCDNData::fromIndexList(cdnArray);
    // Filled even if the pre-download turns out to be off, so a non-empty CDN list does not mean
    // that this record is in use; inUse tells that.
    index.preDownloadConfig.cdnList = LdCDNData::fromIndexList(cdnArray);
    if (index.defaultConfig.cdnList.isEmpty())
        return fail(errorText, -2, QStringLiteral("game index json field cdnList empty"));

    int errorCode = 0;
    if (!LdChunkIndexParser::parseSection(index.defaultConfig, index.chunkSwitch, defaultObject, errorText,
                                          errorCode))
        return errorCode;
    // With the switch off the section must still have its whole-file fields, but the record is not
    // marked as in use.
    index.defaultConfig.inUse = index.chunkSwitch;
    return 0;
}

// The switch is mandatory once this point is reached: without a numeric one the whole index is
// refused, although the default section was fine. A missing or empty section behind a raised
// switch only logs a warning and still returns 0.
int parsePreDownload(const QJsonObject& root, LdChunkIndex& index, QString& errorText)
{
    const QJsonValue preSwitchValue = root.value(QStringLiteral("predownloadSwitch"));
    if (!preSwitchValue.isDouble())
        return fail(errorText, -2, QStringLiteral("game index json field predownloadSwitch type wrong"));
    // toInt falls back to 0 for a number that is not whole, so 1 and 1.0 switch on while 0, 2 and
    // 1.5 do not.
    if (preSwitchValue.toInt() != 1)
        return 0;
    const QJsonObject preObject = root.value(QStringLiteral("predownload")).toObject();
    if (preObject.isEmpty()) {
        LD_CHUNK_LOGW("game index json field predownload is empty");
        return 0;
    }
    LD_CHUNK_LOGI("predownload switch on, parse predownload chunk infomation");
    int errorCode = 0;
    if (!LdChunkIndexParser::parseSection(index.preDownloadConfig, index.chunkSwitch, preObject, errorText,
                                          errorCode))
        return errorCode;
    index.preDownloadConfig.inUse = index.chunkSwitch;
    return 0;
}

// The last version's lists are only usable as a whole.
void keepLastVersionWhole(ChunkResConfig& record)
{
    // Holds references into the record, so the values must be tested before the clearing below.
    const struct
    {
        const QString& value;
        const char* message;
    } lastFields[] = {
        {record.lastVersion, "game index json field lastVersion empty"},
        {record.lastResources, "game index json field lastResources empty"},
        {record.lastResourceChunkPath, "game index json field lastResourceChunkPath empty"},
        {record.lastMd5, "game index json field lastMd5 empty"},
    };
    // The loop runs to its end so that each empty field gets its own log line. With only lastMd5
    // empty, one warning appears and all four fields are cleared.
    bool anyEmpty = false;
    for (const auto& field : lastFields) {
        if (field.value.isEmpty()) {
            LD_CHUNK_LOGW("%s", field.message);
            anyEmpty = true;
        }
    }
    if (anyEmpty) {
        record.lastVersion.clear();
        record.lastResources.clear();
        record.lastResourceChunkPath.clear();
        record.lastMd5.clear();
    }
}
} // namespace

int LdChunkIndexParser::parse(const QString& indexText, LdChunkIndex& index, QString& errorText)
{
    // Drops whatever an earlier parse left in the caller's object.
    index = LdChunkIndex();
    if (indexText.isEmpty())
        return fail(errorText, -1, QStringLiteral("game index data is empty"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(indexText.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(errorText, -1,
                    QStringLiteral("game index json parse error: ") + parseError.errorString());
    // Valid JSON with an array at the top gets -2 rather than -1, as the text itself could be
    // parsed.
    if (!document.isObject())
        return fail(errorText, -2, QStringLiteral("game index json type wrong"));
    const QJsonObject root = document.object();

    // Succeeds with hasSwitch still false. A switch that is present but 0 takes the longer way:
    // hasSwitch is set and the sections are still checked.
    if (!root.contains(QStringLiteral("chunkDownloadSwitch")))
        return 0;
    const QJsonValue switchValue = root.value(QStringLiteral("chunkDownloadSwitch"));
    if (!switchValue.isDouble())
        return fail(errorText, -2, QStringLiteral("game index json field chunkDownloadSwitch type wrong"));
    index.hasSwitch = true;
    index.chunkSwitch = switchValue.toInt() == 1;

    // Has to come before the pre-download step, which relies on the CDN list stored here for both
    // records.
    if (const int code = parseDefault(root, index, errorText))
        return code;
    return parsePreDownload(root, index, errorText);
}

// Writes into record field by field, so a false return leaves the fields read so far in place.
// errorText and errorCode are touched on failure only.
bool LdChunkIndexParser::parseSection(ChunkResConfig& record, bool chunkSwitch, const QJsonObject& section,
                                      QString& errorText, int& errorCode)
{
    auto failed = [&](const QString& text) {
        errorText = text;
        errorCode = -2;
        return false;
    };
    // toString gives an empty string for a missing key or another type, so the one isEmpty test
    // covers all three cases; the required fields below work the same way.
    record.resources = section.value(QStringLiteral("resources")).toString();
    if (record.resources.isEmpty())
        return failed(QStringLiteral("game index json field resources empty"));
    record.resourcesBasePath = section.value(QStringLiteral("resourcesBasePath")).toString();
    if (record.resourcesBasePath.isEmpty())
        return failed(QStringLiteral("game index json field resourcesBasePath empty"));
    record.version = section.value(QStringLiteral("version")).toString();
    if (record.version.isEmpty())
        return failed(QStringLiteral("game index json field version empty"));
    record.resourcesExcludePath = textList(section.value(QStringLiteral("resourcesExcludePath")));
    record.resourcesExcludePathNeedUpdate =
        textList(section.value(QStringLiteral("resourcesExcludePathNeedUpdate")));
    // The chunk part is not looked at in this case, so a section without "resourceChunk" passes.
    if (!chunkSwitch)
        return true;

    const QJsonValue chunkValue = section.value(QStringLiteral("resourceChunk"));
    const QJsonObject chunk = chunkValue.toObject();
    if (!chunkValue.isObject() || chunk.isEmpty())
        return failed(QStringLiteral("game index json field resourceChunk type wrong"));
    record.resourceChunkPath = chunk.value(QStringLiteral("resourceChunkPath")).toString();
    if (record.resourceChunkPath.isEmpty())
        return failed(QStringLiteral("game index json field resourceChunkPath empty"));
    record.md5 = chunk.value(QStringLiteral("md5")).toString();
    if (record.md5.isEmpty())
        return failed(QStringLiteral("game index json field md5 empty"));

    // Optional, unlike the fields above: an empty one does not fail the section.
    record.lastVersion = chunk.value(QStringLiteral("lastVersion")).toString();
    record.lastResources = chunk.value(QStringLiteral("lastResources")).toString();
    record.lastResourceChunkPath = chunk.value(QStringLiteral("lastResourceChunkPath")).toString();
    record.lastMd5 = chunk.value(QStringLiteral("lastMd5")).toString();
    keepLastVersionWhole(record);
    return true;
}
