#pragma once

#include <QString>
#include <QtGlobal>

// What tells, without reading a file, that its content is still the content once checked: its
// size, modification and change times (nanoseconds), inode and device. Any write to the file, and
// any replacement of it, changes one of them; the change time cannot be set back from user space.
// A check result kept for later is trusted only while the file's identity is unchanged.
struct LdFileIdentity
{
    qint64 size = -1;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    quint64 inode = 0;
    quint64 device = 0;

    // Invalid for a path that is not a regular file (after following links) or cannot be looked at.
    static LdFileIdentity of(const QString& path);
    // The same of an open file.
    static LdFileIdentity ofDescriptor(int fd);

    bool isValid() const { return size >= 0; }
    // "<size>:<mtime ns>:<ctime ns>:<inode>:<device>", empty for an invalid identity: the form kept
    // in state files (a JSON number cannot hold these exactly).
    QString toText() const;
    // Invalid for a text that is not of that form.
    static LdFileIdentity fromText(const QString& text);

    // Equal and valid.
    bool sameAs(const LdFileIdentity& other) const;
};
