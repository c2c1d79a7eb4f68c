#pragma once

#include <QByteArray>

// The two one-byte scrambles of the launcher: the preference file (XOR, then Base64) and log lines
// (XOR only). The log key is chosen so that no byte of UTF-8 text scrambles to "\n": key ^ 0x0A is
// 0xFF, which never occurs in UTF-8, so a scrambled line never splits on disk.
class LdXorCodec
{
public:
    static constexpr unsigned char kPreferenceKey = 0x5A;
    static constexpr unsigned char kLogKey = 0xF5;

    static int encode(QByteArray& out, const QByteArray& in);
    static int decode(QByteArray& out, const QByteArray& in);
    static int scrambleLogLine(QByteArray& out, const QByteArray& in);
};
