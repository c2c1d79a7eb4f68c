#pragma once

#include <QString>
#include <QVariantMap>

class LdGameFileDataManager;
class LdGameFileHelper;

// One game file of a resource list on the whole-file path, from the check through the download
// queue to the download threads. Used by one thread at a time; no lock of its own.
class LdGameFileMode
{
public:
    LdGameFileMode() = default;

    // Fills the record from one list entry; a missing key is reported and leaves its field as it was.
    void setData(const QVariantMap& data);

    // Whether the staged copy is complete with the right MD5. error: 0 valid, 1 no staged copy,
    // 2 other size, 3 same size but other MD5, -1 no staging path. helper: where the staging
    // folders are (null: the process-wide helper).
    bool checkCachFileValid(bool isPreDownload, int& error, LdGameFileHelper* helper = nullptr);

    // Deletes the staged copy; false when there is none.
    bool deleteCacheFile(bool isPreDownload, LdGameFileHelper* helper = nullptr);

    // The address of the next attempt: the valid CDN chosen by the retry index with its base path,
    // then dest with each name percent-encoded. Empty when there is no CDN or no dest. store: whose
    // valid CDN list (null: the process-wide store).
    QString getDownloadUrl(bool isPreDownload, const LdGameFileDataManager* store = nullptr) const;

    QString dest;
    QString md5;
    QString sampleHash;
    qint64 size = 0;
    qint64 localSize = 0;
    int cdnRetryIndex = 0;
};
