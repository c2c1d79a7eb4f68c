#pragma once

#include <QString>
#include <QStringList>

// The animated background of the current UI language as the launcher index describes it: the
// archive's path below each download endpoint, its MD5, and its frame rate and length. A plain
// value, copied into the thread that fetches it.
class LdAnimateBgModel
{
public:
    QString url;
    QString md5;
    int frameRate = 0;
    int durationInSecond = 0;
    // Endpoint base URLs, each followed directly by url.
    QStringList cdnUrls;
};
