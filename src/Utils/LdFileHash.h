#pragma once

#include <QByteArray>
#include <QString>

// MD5 of a whole file. On success returns 0 and writes 32 lower-case hex digits and a NUL into md5
// (at least 33 bytes); on failure returns -1 and leaves md5 untouched.
int GetFileMd5Sign(const QString& path, char* md5);

// The sampled MD5 ("sampleHash") of a file with the resource list's "sampleBlockMaxSize" and
// "sampleNum": 32 lower-case hex digits, or an empty array when the file cannot be opened or the
// values are unusable (a block size limit of 0 or less, a sample count below 1).
QByteArray GetFileSampleMd5(const QString& path, qint64 blockMax, double sampleNum);
