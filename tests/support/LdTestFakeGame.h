#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The fake game program ("Glimmer Reach.exe", built from tests/support/fakegame; a test that starts
// it depends on the ld_fake_game target). Each start records its arguments in a records folder:
// "fake_game_runs" beside the executable, or $LD_FAKE_GAME_DIR when set in the starting process.
//
//     QVERIFY(LdTestFakeGame::installInto(installDir));
//     startTheGame();
//     QTRY_COMPARE(LdTestFakeGame::runs(LdTestFakeGame::recordsOf(installDir)).size(), 1);
//     LdTestFakeGame::requestQuit(records, run.pid);
class LdTestFakeGame
{
public:
    static constexpr const char* kFileName = "Glimmer Reach.exe";

    struct Run
    {
        qint64 pid = 0;
        QStringList arguments;
    };

    // The program built beside the tests.
    static QString builtPath();
    // Copies the program into folder under the game's file name; false when that fails.
    static bool installInto(const QString& folder);
    // The records folder of a copy installed in folder (without $LD_FAKE_GAME_DIR).
    static QString recordsOf(const QString& installFolder);

    // Every start recorded in the records folder, oldest pid first.
    static QList<Run> runs(const QString& records);
    // Asks the run with that pid to end with exitCode; false when the request cannot be written.
    static bool requestQuit(const QString& records, qint64 pid, int exitCode = 0);
    // The process with that pid is alive and runs a file named "Glimmer Reach.exe".
    static bool isRunning(qint64 pid);
    // Asks every recorded run that still lives to end, and waits up to timeoutMs for them to go.
    static bool endAll(const QString& records, int timeoutMs = 10000);
};
