/*
 * Fills two path lists and two package records from one JSON section, all within the constructor.
 * A missing list or record goes to the error report, while a value of the wrong type or a missing
 * record field is only logged or skipped. No problem stops the parse, so each part is filled
 * independently of the others.
 */
#include "Model/LdGameIgnoreResDiffModel.h"

#include "Common/LdLog.h"
#include "Report/LdEventReport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>

LdGameIgnoreResDiffModel::LdGameIgnoreResDiffModel(const QJsonObject* object)
{
    if (!object)
        return;
    readPathList(*object, "resourcesExcludePath", m_lstExcludePaths);
    readPathList(*object, "resourcesExcludePathNeedUpdate", m_lstExcludePathsNeedUpdate);

    // An absent "resourcesDiff" ends the parse without a report. One that is present but not an
    // object converts to an empty object, so both reads below report their key as missing.
    const QJsonValue diffValue = object->value(QStringLiteral("resourcesDiff"));
    if (diffValue.isUndefined())
        return;
    const QJsonObject diff = diffValue.toObject();
    readGameInfo(diff, "previousGameInfo", m_previousGameInfo);
    readGameInfo(diff, "currentGameInfo", m_currentGameInfo);
}

void LdGameIgnoreResDiffModel::readPathList(const QJsonObject& object, const char* key, QStringList& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) {
        const QByteArray message = QByteArray("GameIgnoreResDiffModel data error, ") + key + " is null";
        LdEventReport::reportServerErrorMessage(message.constData(), -1);
        return;
    }
    // A value that is not an array, JSON null included, converts to an empty array and is
    // therefore logged, not reported.
    const QJsonArray entries = value.toArray();
    if (entries.isEmpty()) {
        LD_LOGI("%s empty!!!", key);
        return;
    }
    for (const QJsonValue& entry : entries) {
        // Entries of other types are dropped one by one: ["a", 5, "b"] yields "a" and "b".
        if (entry.isString())
            out.append(entry.toString());
    }
}

void LdGameIgnoreResDiffModel::readGameInfo(const QJsonObject& diff, const char* key, LdGamePackageInfo& out)
{
    const QJsonValue infoValue = diff.value(QLatin1String(key));
    if (infoValue.isUndefined()) {
        const QByteArray message = QByteArray("GameIgnoreResDiffModel data error, ") + key + " is null";
        LdEventReport::reportServerErrorMessage(message.constData(), -1);
        return;
    }
    const QJsonObject info = infoValue.toObject();
    struct Field
    {
        const char* name;
        QString* target;
    };
    const Field fields[] = {{"fileName", &out.fileName}, {"md5", &out.md5}, {"version", &out.version}};
    // A bad field leaves just its own target untouched; the remaining fields are still read.
    for (const Field& field : fields) {
        const QJsonValue value = info.value(QLatin1String(field.name));
        if (value.isUndefined())
            LD_LOGW("%s empty !!!", field.name);
        else if (!value.isString())
            LD_LOGW("%s type not string !!!", field.name);
        else
            *field.target = value.toString();
    }
}
