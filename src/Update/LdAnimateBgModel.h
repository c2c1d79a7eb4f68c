#pragma once

#include <QString>
#include <QStringList>

class QJsonObject;

// The animated background of the current UI language as the launcher index describes it: the
// archive's path below each download endpoint, its MD5, and its frame rate and length. A plain
// value, copied into the thread that fetches it.
class LdAnimateBgModel
{
public:
    // Reads "url", "md5", "frameRate" and "durationInSecond" over what the record holds; a missing
    // key is reported and keeps its field. An empty object changes nothing.
    void setData(const QJsonObject& object);

    QString url;
    QString md5;
    int frameRate = 0;
    int durationInSecond = 0;
    // Endpoint base URLs, each followed directly by url.
    QStringList cdnUrls;
};
