// The shared click debouncer: 1000 ms on the 32-bit tick, judged by unsigned difference, with or
// without the "never clicked" pass for a last tick of 0.
#include "LdTestTick.h"
#include "Widget/Base/LdClickDebouncer.h"

#include <QtTest>

using FirstClick = LdClickDebouncer::FirstClick;
// Lets the enum travel through QVariant, which the data columns and QFETCH rely on. The macro has
// to stand at global scope.
Q_DECLARE_METATYPE(LdClickDebouncer::FirstClick)

class TestClickDebouncer : public QObject
{
    Q_OBJECT

private slots:
    void secondClick_data()
    {
        QTest::addColumn<FirstClick>("rule");
        QTest::addColumn<quint32>("start");
        QTest::addColumn<quint32>("gap");
        QTest::addColumn<bool>("secondAccepted");
        // Both rules share the same expectations here, because the first click comes at a tick
        // well beyond 1000 and passes either way.
        for (FirstClick rule : {FirstClick::ByTick, FirstClick::AlwaysAccepted}) {
            const char* name = rule == FirstClick::ByTick ? "by tick" : "first always";
            QTest::addRow("%s, 0 ms", name) << rule << 100000u << 0u << false;
            QTest::addRow("%s, 999 ms", name) << rule << 100000u << 999u << false;
            QTest::addRow("%s, 1000 ms", name) << rule << 100000u << 1000u << false;
            QTest::addRow("%s, 1001 ms", name) << rule << 100000u << 1001u << true;
            // The start lies 512 ms before the 32-bit wrap. After 1000 ms the tick reads 488, yet
            // the unsigned difference is still 1000; one more millisecond gives 489 and 1001.
            QTest::addRow("%s, across the wrap, 1000 ms", name) << rule << 0xFFFFFE00u << 1000u << false;
            QTest::addRow("%s, across the wrap, 1001 ms", name) << rule << 0xFFFFFE00u << 1001u << true;
            // The tick now reads 99999, one less than at the first click. Unsigned, the difference
            // is 4294967295 and the click passes; a signed one would be -1 and drop it.
            QTest::addRow("%s, a whole tick period later", name) << rule << 100000u << 0xFFFFFFFFu << true;
        }
    }

    void secondClick()
    {
        QFETCH(FirstClick, rule);
        QFETCH(quint32, start);
        QFETCH(quint32, gap);
        QFETCH(bool, secondAccepted);
        // The test clock is in place before the debouncer is made or asked.
        LdTestTick tick(start);
        LdClickDebouncer debouncer(rule);
        QCOMPARE(debouncer.lastAcceptedTick(), 0u);
        QVERIFY(debouncer.tryAccept());
        QCOMPARE(debouncer.lastAcceptedTick(), start);
        tick.advance(gap);
        // Asked before tryAccept(), which would move the last tick on success and change the
        // answer.
        QCOMPARE(debouncer.wouldAccept(), secondAccepted);
        QCOMPARE(debouncer.tryAccept(), secondAccepted);
        // A dropped click must leave the last tick alone; an accepted one stores the current tick,
        // wrapped to 32 bits.
        QCOMPARE(debouncer.lastAcceptedTick(), secondAccepted ? quint32(start + gap) : start);
    }

    void droppedClicksDoNotMoveTheWindow()
    {
        LdTestTick tick(50000);
        LdClickDebouncer debouncer;
        QVERIFY(debouncer.tryAccept());
        tick.advance(600);
        QVERIFY(!debouncer.tryAccept());
        // 1001 ms after the accepted click, although only 401 ms after the dropped one.
        tick.advance(401);
        QVERIFY(debouncer.tryAccept());
        // 50000 + 600 + 401.
        QCOMPARE(debouncer.lastAcceptedTick(), 51001u);
    }

    void wouldAcceptRemembersNothing()
    {
        LdTestTick tick(50000);
        LdClickDebouncer debouncer;
        QVERIFY(debouncer.wouldAccept());
        QVERIFY(debouncer.wouldAccept());
        QCOMPARE(debouncer.lastAcceptedTick(), 0u);
        QVERIFY(debouncer.tryAccept());
        // Only the accepted click closes the window; the two questions before it did not.
        QVERIFY(!debouncer.wouldAccept());
    }

    // Before any accepted click the last tick is 0: by tick, a first click needs a tick beyond
    // 1000; with the "never clicked" pass it goes through at once.
    void firstClickEarlyInTheTick_data()
    {
        QTest::addColumn<FirstClick>("rule");
        QTest::addColumn<quint32>("now");
        QTest::addColumn<bool>("accepted");
        // The limit is exclusive: 1000 - 0 is not more than 1000, while 1001 is.
        QTest::newRow("by tick, 1000") << FirstClick::ByTick << 1000u << false;
        QTest::newRow("by tick, 1001") << FirstClick::ByTick << 1001u << true;
        QTest::newRow("first always, 5") << FirstClick::AlwaysAccepted << 5u << true;
        QTest::newRow("first always, 0") << FirstClick::AlwaysAccepted << 0u << true;
    }

    void firstClickEarlyInTheTick()
    {
        QFETCH(FirstClick, rule);
        QFETCH(quint32, now);
        QFETCH(bool, accepted);
        LdTestTick tick(now);
        LdClickDebouncer debouncer(rule);
        QCOMPARE(debouncer.tryAccept(), accepted);
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestClickDebouncer)
#include "tst_clickdebouncer.moc"
