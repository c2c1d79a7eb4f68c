#pragma once

#include <QByteArray>
#include <QtGlobal>

class QFile;

// The sampled MD5 of a large file: evenly spaced blocks hashed as one stream. The plan depends
// only on the size and the two values of the resource list, so it can be computed (and checked)
// apart from the reading.
class LdSampleHash
{
public:
    // Bytes read from the file per call.
    static constexpr qint64 kReadBufferBytes = 1024 * 1024;
    // Gaps between blocks up to this size are read through rather than skipped with a new read.
    static constexpr qint64 kMaxSkippedGapBytes = 32 * 1024;

    struct Plan
    {
        // False when the values cannot describe a sampling (no positive block size limit, a
        // sample count below 1 or not finite); nothing is read then.
        bool valid = false;
        // The file is hashed whole (size <= block size limit).
        bool wholeFile = false;
        qint64 t1 = 0;
        qint64 t2 = 0;
        qint64 block = 0;
        qint64 count = 0;
        qint64 stride = 0;
    };

    static Plan plan(qint64 size, qint64 blockMax, double sampleNum);

    // Hashes an open file along a plan: block i starts at i * stride and runs for block bytes or
    // to the end of the file, whichever comes first. Empty when the plan is not valid or OpenSSL
    // fails.
    static QByteArray hashOpenFile(QFile& file, const Plan& plan);
};
