/*
 * Tests the table that tracks merge processes by pointer, each with a file index, two paths, a
 * phase and a shared outcome. add() lists an entry as Waiting, start() makes it Running and resets
 * its outcome, setPhase() moves it on, and take() or clear() removes it. The tests call nothing on
 * the processes themselves.
 */
#include "ChunkDown/LdChunkMergeTable.h"
#include "ChunkProcTestData.h"

#include <QtTest>

#include <memory>

using namespace ChunkProcTest;

class TestChunkMergeTable : public QObject
{
    Q_OBJECT
private slots:
    void listsInOrderAndTakes();
    void phases();
    void outcomeClearedAtEveryStart();
};

namespace {
// The table is handed raw pointers, so the caller must keep the returned unique_ptr while the
// entry is in use.
std::unique_ptr<LdChunkMergeProcess> newMerge(const QString& dest)
{
    return std::make_unique<LdChunkMergeProcess>(makeModel(dest, {pattern(64, 1)}), "/nowhere/chunks",
                                                 "/nowhere/stage" + dest);
}
} // namespace

void TestChunkMergeTable::listsInOrderAndTakes()
{
    LdChunkMergeTable table;
    QVERIFY(table.isEmpty());
    auto a = newMerge("/a");
    auto b = newMerge("/b");
    auto c = newMerge("/c");
    table.add(b.get(), 1, "cb", "db");
    table.add(a.get(), 0, "ca", "da");
    table.add(c.get(), 2, "cc", "dc");
    // Listed twice is listed once.
    table.add(a.get(), 9, "x", "y");
    QCOMPARE(table.size(), 3);
    // Added as b, a, c, so a list sorted by file index (a, b, c) would fail: insertion order must
    // be kept.
    QCOMPARE(table.processes(), (QList<LdChunkMergeProcess*>{b.get(), a.get(), c.get()}));
    // The second add() passed 9, x and y; finding 0, ca and da shows that the first entry is kept.
    QCOMPARE(table.find(a.get())->fileIndex, 0);
    QCOMPARE(table.find(a.get())->chunkDir, QString("ca"));
    QCOMPARE(table.find(a.get())->destPath, QString("da"));
    QCOMPARE(table.find(a.get())->phase, LdChunkMergeTable::Waiting);

    const LdChunkMergeTable::Entry taken = table.take(a.get());
    QCOMPARE(taken.process, a.get());
    QCOMPARE(taken.fileIndex, 0);
    QVERIFY(!table.find(a.get()));
    QCOMPARE(table.processes(), (QList<LdChunkMergeProcess*>{b.get(), c.get()}));
    // Taking what is not listed gives an empty entry and changes nothing.
    QVERIFY(!table.take(a.get()).process);
    QCOMPARE(table.take(a.get()).fileIndex, -1);
    QCOMPARE(table.size(), 2);
    table.clear();
    QVERIFY(table.isEmpty());
    QVERIFY(table.processes().isEmpty());
}

void TestChunkMergeTable::phases()
{
    LdChunkMergeTable table;
    auto a = newMerge("/a");
    auto b = newMerge("/b");
    QVERIFY(!table.start(a.get()));
    QVERIFY(!table.setPhase(a.get(), LdChunkMergeTable::Running));
    table.add(a.get(), 0, "ca", "da");
    table.add(b.get(), 1, "cb", "db");
    QVERIFY(!table.anyRunning());
    QVERIFY(table.start(a.get()));
    QCOMPARE(table.find(a.get())->phase, LdChunkMergeTable::Running);
    QVERIFY(table.anyRunning());
    // One task at a time.
    QVERIFY(!table.start(a.get()));
    // start() refuses an entry that is already Running, so this step back to Waiting is what lets
    // the later start() succeed.
    QVERIFY(table.setPhase(a.get(), LdChunkMergeTable::Waiting));
    QVERIFY(!table.anyRunning());
    QVERIFY(table.setPhase(b.get(), LdChunkMergeTable::ReChecking));
    QCOMPARE(table.find(b.get())->phase, LdChunkMergeTable::ReChecking);
    // ReChecking does not count as running, and b in that phase does not stop a from starting
    // next.
    QVERIFY(!table.anyRunning());
    QVERIFY(table.start(a.get()));
    QVERIFY(table.anyRunning());
}

void TestChunkMergeTable::outcomeClearedAtEveryStart()
{
    LdChunkMergeTable table;
    auto a = newMerge("/a");
    table.add(a.get(), 0, "ca", "da");
    // Held across both starts, so a table that swapped in a fresh outcome would fail the
    // comparison below.
    const std::shared_ptr<LdChunkMergeOutcome> outcome = table.find(a.get())->outcome;
    QVERIFY(outcome);
    QVERIFY(table.start(a.get()));
    outcome->succeeded = true;
    outcome->tidied = true;
    outcome->err = LdChunkMergeProcess::DestFileError;
    outcome->text = "earlier";
    QVERIFY(table.setPhase(a.get(), LdChunkMergeTable::Waiting));
    QVERIFY(table.start(a.get()));
    // The same object, which the process's signals write to, cleared for the new run.
    QCOMPARE(table.find(a.get())->outcome, outcome);
    QVERIFY(!outcome->succeeded);
    QVERIFY(!outcome->tidied);
    QCOMPARE(outcome->err, LdChunkMergeProcess::NoError);
    QVERIFY(outcome->text.isEmpty());
}

QTEST_GUILESS_MAIN(TestChunkMergeTable)
#include "tst_chunkmergetable.moc"
