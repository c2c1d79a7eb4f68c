#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Package info of one game version as the index's "resourcesDiff" names it.
struct LdGamePackageInfo
{
    QString fileName;
    QString md5;
    QString version;

    bool isComplete() const { return !fileName.isEmpty() && !md5.isEmpty() && !version.isEmpty(); }
};

// The excluded paths and the package infos of one section ("default" or "predownload") of the game
// index. Missing keys are reported and leave their fields empty.
class LdGameIgnoreResDiffModel
{
public:
    // An empty record.
    LdGameIgnoreResDiffModel() = default;
    // A null object gives an empty record, without reports.
    explicit LdGameIgnoreResDiffModel(const QJsonObject* object);

    QStringList m_lstExcludePaths;
    QStringList m_lstExcludePathsNeedUpdate;
    LdGamePackageInfo m_previousGameInfo;
    LdGamePackageInfo m_currentGameInfo;

private:
    static void readPathList(const QJsonObject& object, const char* key, QStringList& out);
    static void readGameInfo(const QJsonObject& diff, const char* key, LdGamePackageInfo& out);
};
