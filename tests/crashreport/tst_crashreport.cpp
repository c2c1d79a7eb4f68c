/*
 * Runs crash-report start-up twice, then asks the library it loads how often it was called and
 * with which arguments.
 */
#include "CrashReport/LdCrashReport.h"
#include "System/LdAppInfo.h"

#include <QLibrary>
#include <QtTest>

class TestCrashReport : public QObject
{
    Q_OBJECT
private slots:
    void initCallsLibraryOnce();
};

void TestCrashReport::initCallsLibraryOnce()
{
    QVERIFY2(QFile::exists(LdCrashReport::libraryPath()), qPrintable(LdCrashReport::libraryPath()));
    QVERIFY(!LdCrashReport::isInited());
    LdCrashReport::init();
    QVERIFY(LdCrashReport::isInited());
    LdCrashReport::init();

    // The same path gives the module already loaded in this process, so its counter still holds
    // what init caused; a separate copy would read 0.
    QLibrary library(LdCrashReport::libraryPath());
    QVERIFY(library.load());
    using CountFn = int (*)();
    using ArgFn = const char* (*)(int);
    auto count = reinterpret_cast<CountFn>(library.resolve("FakeCallCount"));
    auto argument = reinterpret_cast<ArgFn>(library.resolve("FakeArgument"));
    QVERIFY(count && argument);
    QCOMPARE(count(), 1);
    QCOMPARE(QString::fromUtf8(argument(1)), QStringLiteral("1.7.1.0"));
    QCOMPARE(QString::fromUtf8(argument(2)), LdAppInfo::instance()->getCrashReportAppId());
    QCOMPARE(QString::fromUtf8(argument(2)).size(), 36);
}

QTEST_GUILESS_MAIN(TestCrashReport)
#include "tst_crashreport.moc"
