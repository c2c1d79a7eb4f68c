// Every text of the windows has its English translation: src/lang/lanague_en.ts, brought up to
// date by lupdate (on a copy) over the sources of src/lang/sources.txt, holds no text without a
// finished translation. When this fails, run scripts/update-translations.sh and translate the
// texts it lists.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {
QStringList sourcePaths()
{
    QStringList paths;
    QFile file(QStringLiteral(LD_SOURCE_DIR "/src/lang/sources.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line =
            QString::fromUtf8(raw.left(raw.indexOf('#') < 0 ? raw.size() : raw.indexOf('#'))).trimmed();
        if (!line.isEmpty())
            paths << QStringLiteral(LD_SOURCE_DIR "/") + line;
    }
    return paths;
}

struct Message
{
    QString context;
    QString source;
    QString translation;
    QString type;
};

QList<Message> readMessages(const QString& path)
{
    QList<Message> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            message = Message();
            message.context = context;
        } else if (xml.name() == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            message.type = xml.attributes().value("type").toString();
            message.translation = xml.readElementText();
            out << message;
        }
    }
    return out;
}
} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void englishCarriesEveryWindowText()
    {
        const QStringList sources = sourcePaths();
        QVERIFY(sources.size() >= 2);
        QTemporaryDir dir;
        const QString copy = dir.filePath("lanague_en.ts");
        QVERIFY(QFile::copy(QStringLiteral(LD_SOURCE_DIR "/src/lang/lanague_en.ts"), copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);

        QProcess lupdate;
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        lupdate.start(QStringLiteral(LD_LUPDATE),
                      QStringList{"-silent", "-locations", "none", "-no-ui-lines"} + sources +
                          QStringList{"-ts", copy});
        QVERIFY(lupdate.waitForFinished(120000));
        QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
                 lupdate.readAll().constData());

        const QList<Message> messages = readMessages(copy);
        QVERIFY(!messages.isEmpty());
        QStringList missing;
        for (const Message& m : messages) {
            if (m.type == QLatin1String("vanished") || m.type == QLatin1String("obsolete"))
                continue;
            if (m.type == QLatin1String("unfinished") || m.translation.isEmpty())
                missing << m.context + ": " + m.source;
        }
        QVERIFY2(missing.isEmpty(), qPrintable("no English translation for:\n" + missing.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
