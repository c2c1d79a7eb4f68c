#pragma once

#include <QString>
#include <QTemporaryDir>

// A temporary home for one test: XDG_DATA_HOME and XDG_CONFIG_HOME point inside a QTemporaryDir
// while the object lives, and are restored afterwards.
//
// Every test executable also gets a process-wide temporary home before its first test runs (see
// LdTestHome.cpp), so nothing a test does reaches the real user folders.
class LdTestHome
{
public:
    LdTestHome();
    ~LdTestHome();

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + "/data"; }
    QString configHome() const { return m_dir.path() + "/config"; }

    // The folder of the process-wide home made at start.
    static QString processHome();
    // The program folder the process-wide LdSystem uses in tests (inside processHome()).
    static QString processAppDir();

private:
    QTemporaryDir m_dir;
    QByteArray m_oldData;
    QByteArray m_oldConfig;
};
