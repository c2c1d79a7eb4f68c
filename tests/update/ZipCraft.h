#pragma once

// Hand-made zip archives whose headers lie: declared sizes that the data does not keep, deflate
// streams that inflate to gigabytes from a few megabytes, and directories of many entries. Built
// in memory by the tests that use them; nothing of the kind is kept in the repository.

#include <QByteArray>
#include <QList>
#include <QString>

#include <zlib.h>

namespace ZipCraft {

struct Entry
{
    QByteArray name;
    QByteArray data;          // what is stored: raw deflate data when deflated, else the bytes
    bool deflated = false;    // method 8 instead of 0
    quint32 declaredSize = 0; // the uncompressed size both headers name
    quint32 crc = 0;          // the CRC both headers name
    bool sizeAtEnd = false;   // flag bit 3: the local header leaves sizes and CRC to the directory
    quint32 unixMode = 0100644;
    int method = -1;      // when set, the method both headers name instead of 0 or 8
    int localMethod = -1; // when set, the method of the local header alone
    quint32 flags = 0;    // more general-purpose flag bits
    // When set, what the local header alone says: its name, its sizes, more flag bits.
    QByteArray localName;
    qint64 localDeclaredSize = -1;
    qint64 localStoredSize = -1;
    quint32 localFlags = 0;
};

inline quint32 methodOf(const Entry& e)
{
    return e.method >= 0 ? quint32(e.method) : (e.deflated ? 8u : 0u);
}

inline void put16(QByteArray& out, quint32 v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

inline void put32(QByteArray& out, quint32 v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

inline quint32 crcOf(const QByteArray& bytes)
{
    return quint32(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

// An archive of the entries, local headers first, then the central directory and its end record.
inline QByteArray build(const QList<Entry>& entries)
{
    QByteArray out;
    QList<quint32> offsets;
    for (const Entry& e : entries) {
        offsets.append(quint32(out.size()));
        out.append("PK\003\004", 4);
        put16(out, 20);
        put16(out, (e.sizeAtEnd ? 0x0008 : 0) | e.flags | e.localFlags);
        put16(out, e.localMethod >= 0 ? quint32(e.localMethod) : methodOf(e));
        put16(out, 0);    // time
        put16(out, 0x21); // date: 1980-01-01
        put32(out, e.sizeAtEnd ? 0 : e.crc);
        put32(out, e.localStoredSize >= 0 ? quint32(e.localStoredSize)
                                          : (e.sizeAtEnd ? 0 : quint32(e.data.size())));
        put32(out,
              e.localDeclaredSize >= 0 ? quint32(e.localDeclaredSize) : (e.sizeAtEnd ? 0 : e.declaredSize));
        const QByteArray localName = e.localName.isNull() ? e.name : e.localName;
        put16(out, quint32(localName.size()));
        put16(out, 0);
        out.append(localName);
        out.append(e.data);
        if (e.sizeAtEnd) {
            out.append("PK\007\010", 4);
            put32(out, e.crc);
            put32(out, quint32(e.data.size()));
            put32(out, e.declaredSize);
        }
    }
    const quint32 directoryStart = quint32(out.size());
    for (int i = 0; i < entries.size(); ++i) {
        const Entry& e = entries.at(i);
        out.append("PK\001\002", 4);
        put16(out, (3 << 8) | 20); // made on Unix
        put16(out, 20);
        put16(out, (e.sizeAtEnd ? 0x0008 : 0) | e.flags);
        put16(out, methodOf(e));
        put16(out, 0);
        put16(out, 0x21);
        put32(out, e.crc);
        put32(out, quint32(e.data.size()));
        put32(out, e.declaredSize);
        put16(out, quint32(e.name.size()));
        put16(out, 0); // extra
        put16(out, 0); // comment
        put16(out, 0); // disk
        put16(out, 0); // internal attributes
        put32(out, e.unixMode << 16);
        put32(out, offsets.at(i));
        out.append(e.name);
    }
    const quint32 directorySize = quint32(out.size()) - directoryStart;
    out.append("PK\005\006", 4);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(qMin(entries.size(), 0xffff)));
    put16(out, quint32(qMin(entries.size(), 0xffff)));
    put32(out, directorySize);
    put32(out, directoryStart);
    put16(out, 0);
    return out;
}

// Raw deflate data of data.
inline QByteArray deflateRaw(const QByteArray& data)
{
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(data.size()))) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(int(s.total_out));
    deflateEnd(&s);
    return out;
}

// Raw deflate data that inflates to mebibytes MiB of zero bytes, about 1 KiB per MiB: one fully
// flushed block of 1 MiB of zeros (it refers to nothing before it) repeated, then a final empty
// block.
inline QByteArray zeroBomb(int mebibytes)
{
    const QByteArray zeros(1 << 20, '\0');
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray buffer(int(deflateBound(&s, uLong(zeros.size()))) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    s.avail_in = uInt(zeros.size());
    s.next_out = reinterpret_cast<Bytef*>(buffer.data());
    s.avail_out = uInt(buffer.size());
    deflate(&s, Z_FULL_FLUSH);
    const QByteArray block = buffer.left(int(buffer.size() - s.avail_out));
    s.next_out = reinterpret_cast<Bytef*>(buffer.data());
    s.avail_out = uInt(buffer.size());
    deflate(&s, Z_FINISH);
    const QByteArray tail = buffer.left(int(buffer.size() - s.avail_out));
    deflateEnd(&s);

    QByteArray out;
    out.reserve(block.size() * mebibytes + tail.size());
    for (int i = 0; i < mebibytes; ++i)
        out.append(block);
    out.append(tail);
    return out;
}

} // namespace ZipCraft
