// The launcher's own documents of the generated publisher: launcher index, news feeds, issue and
// social feeds, with pictures made from the launcher's picture set and small pages for their links.
#include "LdTestPublisherCdn.h"

#include "../socialmedia/SocialTestPictures.h"
#include "System/LdFontManager.h"
#include "Update/LdUpdateManager.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>
#include <QSaveFile>

namespace {
// Returns false so that a caller can store the message and leave in one statement; error may be
// null when nobody wants the text.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool writeBytes(const QString& path, const QByteArray& data, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The three steps run in order and stop at the first that fails, so errorString() describes
    // that step. A short write counts as a failure, and without commit() the target file is not
    // replaced.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// A picture of the launcher's set, ":/ld/<name>"; null when the set is not linked in.
QImage setPicture(const QString& name)
{
    // Converting a null image gives a null image, so a missing picture can still be recognised by
    // isNull() afterwards. The format keeps the alpha channel, which the logo and the glyphs need
    // when they are drawn over something else.
    return QImage(QStringLiteral(":/ld/") + name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Fonts need a running QGuiApplication, so banners can be drawn only after one has been created.
QFont font(int pixelSize, bool bold)
{
    QFont f;
    LdFontManager::instance()->fontFamily(f, LdFontManager::defaultFontFamily(), pixelSize);
    // Set last, on top of whatever the font manager has put into f.
    f.setBold(bold);
    return f;
}

// A banner of the news page (454 x 240): a part of the home background, darkened on the left
// under its title and line, with the logo or the game icon.
QImage banner(const QImage& home, const QRect& part, const QImage& logo, const QImage& icon,
              const QString& title, const QString& line)
{
    const QSize size(454, 240);
    // The parts used are 760 x 402, a ratio of 1.891 against 1.892 for the banner, so ignoring the
    // aspect ratio does not visibly stretch them. A part of another shape would be distorted.
    QImage image = home.copy(part).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Drops the alpha channel, so the banner is opaque. This has to come before the painter opens,
    // because the conversion makes a new image.
    image = image.convertToFormat(QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QLinearGradient shade(0, 0, size.width(), 0);
    // The alpha falls from 210 at the left edge to 60 at about x = 281 and to 0 at the right edge,
    // so the text gets a dark ground while the right side keeps the colours of the background.
    shade.setColorAt(0.0, QColor(6, 10, 30, 210));
    shade.setColorAt(0.62, QColor(6, 10, 30, 60));
    shade.setColorAt(1.0, QColor(6, 10, 30, 0));
    p.fillRect(image.rect(), shade);
    // Holds the y position of the gold rule; the line of text hangs 8 pixels below it. Both
    // branches move it below what they draw: 22 + logo height + 10 with a logo, 54 + 48 = 102 with
    // a title.
    int top = 54;
    // A null logo selects the drawn title, so title has no effect on a banner that gets a logo.
    if (!logo.isNull()) {
        const QImage small = logo.scaledToWidth(190, Qt::SmoothTransformation);
        p.drawImage(QPoint(18, 22), small);
        top = 22 + small.height() + 10;
    } else {
        p.setFont(font(28, true));
        p.setPen(QColor(232, 204, 132));
        p.drawText(QRect(24, top, 330, 40), Qt::AlignLeft | Qt::AlignVCenter, title);
        top += 48;
    }
    p.setPen(QPen(QColor(187, 159, 94), 2));
    p.drawLine(QPointF(24, top), QPointF(140, top));
    p.setFont(font(15, false));
    p.setPen(QColor(240, 240, 245));
    p.drawText(QRect(24, top + 8, 300, 48), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, line);
    // 72 pixels drawn 96 from the right and bottom edges leave a margin of 24 on both sides.
    if (!icon.isNull())
        p.drawImage(QPoint(size.width() - 96, size.height() - 96),
                    icon.scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The painter has to let go of the image before it is handed back.
    p.end();
    return image;
}

// A picture of the set on a round badge of the launcher's gold, size x size, see-through around.
QImage badge(const QImage& glyph, const QColor& colour, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents; without this the corners around the circle would show
    // whatever was in memory.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // Half a pixel of inset keeps the smoothed edge of the circle inside the image instead of
    // cutting it off.
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    // The glyph takes three quarters of the badge and is scaled to fit: for size 28 that is 21
    // pixels at offset 3, for size 64 it is 48 at offset 8.
    const int inner = size * 3 / 4;
    p.drawImage(QRect((size - inner) / 2, (size - inner) / 2, inner, inner), glyph);
    p.end();
    return image;
}

// A QR-like code with the game icon in its middle.
QImage qrWithIcon(const QImage& icon)
{
    QImage image = SocialTestPictures::qrCode(7, 200);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int side = 48;
    const QRect middle((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    // A white patch of 56 x 56, four pixels wider than the icon on each side, separates the icon
    // from the modules of the code.
    p.fillRect(middle.adjusted(-4, -4, 4, 4), Qt::white);
    p.drawImage(middle, icon);
    p.end();
    return image;
}

// Both texts are escaped, so "<" or "&" in them shows as written. They go into one arg() call,
// which replaces the markers in a single pass: a "%2" inside the title would stay text.
QString page(const QString& title, const QString& text)
{
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head>\n"
                          "<body style=\"background:#0b1030;color:#eee;font-family:sans-serif;padding:3em\">"
                          "<h1 style=\"color:#bb9f5e\">%1</h1><p>%2</p></body></html>\n")
        .arg(title.toHtmlEscaped(), text.toHtmlEscaped());
}

// The texts of one language's feed.
struct FeedTexts
{
    // The first three are tab titles; desc is the feed's general text, passed on as "desc".
    QString activity, notice, news, desc;
    // One entry is one row of the tab, and its position decides which page the row links to.
    QStringList activityRows, noticeRows, newsRows;
};

// The two Chinese feeds have texts of their own. Any other language, an unknown one included,
// starts from the English texts, and five of them then replace the tab titles.
FeedTexts textsFor(const QString& language)
{
    FeedTexts t;
    if (language == QLatin1String("zh-Hans")) {
        // The values are assigned by position, so they must follow the order of the fields in
        // FeedTexts. Swapping two fields there would still compile and put texts under the wrong
        // tab.
        t = {QStringLiteral("活动"),
             QStringLiteral("公告"),
             QStringLiteral("新闻"),
             QStringLiteral("暂无内容"),
             {QStringLiteral("冬季庆典开启：连续登录七天领取限定外观"),
              QStringLiteral("星辉宝箱限时掉落，组队挑战奖励翻倍"),
              QStringLiteral("创作者招募：分享你的旅途截图")},
             {QStringLiteral("12月20日维护公告：服务器将于凌晨停机两小时"),
              QStringLiteral("新版本预下载已开放，更新当天即可进入游戏")},
             {QStringLiteral("开发者日志：版本 2 的新大陆与新天空"),
              QStringLiteral("微光之境原声集现已上线")}};
    } else if (language == QLatin1String("zh-Hant")) {
        // This feed has two activity rows and one news row, fewer than the others, so the feeds
        // also cover tabs of different lengths.
        t = {QStringLiteral("活動"),
             QStringLiteral("公告"),
             QStringLiteral("新聞"),
             QStringLiteral("暫無內容"),
             {QStringLiteral("冬季慶典開啟：連續登入七天領取限定外觀"),
              QStringLiteral("星輝寶箱限時掉落，組隊挑戰獎勵翻倍")},
             {QStringLiteral("12月20日維護公告：伺服器將於凌晨停機兩小時"),
              QStringLiteral("新版本預下載已開放，更新當天即可進入遊戲")},
             {QStringLiteral("開發者日誌：版本 2 的新大陸與新天空")}};
    } else {
        t = {QStringLiteral("Events"),
             QStringLiteral("Notices"),
             QStringLiteral("News"),
             QStringLiteral("Nothing here yet"),
             {QStringLiteral("Winter Festival: log in seven days for a limited outfit"),
              QStringLiteral("Starlight chests drop twice as often in group trials"),
              QStringLiteral("Share your travel screenshots with the community")},
             {QStringLiteral("Maintenance on 12/20: servers down for two hours at night"),
              QStringLiteral("Pre-download of the new version is open")},
             {QStringLiteral("Developer notes: new lands and skies in version 2"),
              QStringLiteral("The Glimmer Reach soundtrack is out now")}};
        // Tab titles in the language itself; rows in English.
        static const QHash<QString, QStringList> titles{
            {QStringLiteral("ja"),
             {QStringLiteral("イベント"), QStringLiteral("お知らせ"), QStringLiteral("ニュース")}},
            {QStringLiteral("ko"),
             {QStringLiteral("이벤트"), QStringLiteral("공지"), QStringLiteral("뉴스")}},
            {QStringLiteral("fr"),
             {QStringLiteral("Événements"), QStringLiteral("Annonces"), QStringLiteral("Actualités")}},
            {QStringLiteral("de"),
             {QStringLiteral("Events"), QStringLiteral("Hinweise"), QStringLiteral("News")}},
            {QStringLiteral("es"),
             {QStringLiteral("Eventos"), QStringLiteral("Avisos"), QStringLiteral("Noticias")}}};
        // value() gives an empty list for a language without an entry, "en" for example; the size
        // check then keeps the English titles and keeps at() within range.
        const QStringList own = titles.value(language);
        if (own.size() == 3) {
            t.activity = own.at(0);
            t.notice = own.at(1);
            t.news = own.at(2);
        }
    }
    return t;
}
} // namespace

// This list decides which news files are written and which languages the launcher index names. A
// language added here gets English texts until textsFor() knows it.
QStringList LdTestPublisherCdn::feedLanguages()
{
    return {QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("en"), QStringLiteral("ja"),
            QStringLiteral("ko"),      QStringLiteral("fr"),      QStringLiteral("de"), QStringLiteral("es")};
}

// Works from the leaves up: pictures and pages are written before the feed that names them, and
// the news feeds before the launcher index. The first failure ends the run with false and leaves
// the files written so far. baseUrl must end in "/", since links are made by plain joining.
bool LdTestPublisherCdn::writeHomeFeeds(const QString& baseUrl, QString* error)
{
    const QImage home = setPicture(QStringLiteral("backgroud/home.png"));
    const QImage logo = setPicture(QStringLiteral("home/logo_en.png"));
    const QImage icon = setPicture(QStringLiteral("home/icon_256.png"));
    const QImage repair = setPicture(QStringLiteral("button/btn_repair_28_hover.png"));
    const QImage setting = setPicture(QStringLiteral("button/btn_setting_28_hover.png"));
    const QImage download = setPicture(QStringLiteral("predownload/down-icon.png"));
    // Checked before anything is written, so a build without the picture set fails with one clear
    // message and no partial feeds.
    if (home.isNull() || logo.isNull() || icon.isNull() || repair.isNull() || setting.isNull() ||
        download.isNull())
        return fail(error, QStringLiteral("the launcher's pictures (\":/ld/...\") are not linked in"));

    // Files saved here are linked as "pictures/" + name below baseUrl, so folder and link have to
    // change together.
    const QString pictures = m_strRoot + "/pictures/";
    const auto url = [&baseUrl](const QString& path) { return baseUrl + path; };
    // Each picture is served from its file; its MD5 goes into the feed.
    QHash<QString, QString> md5s;
    // Returns the encoded bytes, or an empty array when writing failed, which callers test with
    // isEmpty(). The MD5 is taken from the very bytes that go to disk, so feed and file agree.
    const auto save = [&](const QString& name, const QImage& image) {
        const QByteArray bytes = SocialTestPictures::encode(image);
        md5s.insert(name, SocialTestPictures::md5Of(bytes));
        return writeBytes(pictures + name, bytes, error) ? bytes : QByteArray();
    };
    const auto writePage = [&](const QString& name, const QString& title, const QString& text) {
        return writeBytes(m_strRoot + "/pages/" + name, page(title, text).toUtf8(), error);
    };

    // Banners: three parts of the home background.
    struct BannerText
    {
        QString title, line, name;
        QRect part;
        bool withLogo;
    };
    // The rectangles reach to x = 1280 and y = 760 of the background. QImage::copy() fills
    // whatever lies outside the source with transparent pixels, so a smaller background would
    // leave empty areas instead of failing.
    const QList<BannerText> banners{
        {QStringLiteral("Glimmer Reach"), QStringLiteral("A new season of light begins"), "season",
         QRect(0, 0, 760, 402), true},
        {QStringLiteral("Winter Festival"), QStringLiteral("Log in seven days for a limited outfit"),
         "festival", QRect(520, 150, 760, 402), false},
        {QStringLiteral("Developer Notes"), QStringLiteral("New lands and new skies in version 2"), "notes",
         QRect(250, 358, 760, 402), false},
    };
    // Emptied first so that a second call does not add to the old list. Afterwards its order is
    // that of the slideshow entries.
    bannerPictures.clear();
    QJsonArray slideshow;
    for (const BannerText& b : banners) {
        const QString name = QStringLiteral("banner_%1.png").arg(b.name);
        // A banner gets either the logo or the game icon; the null image passed for the other one
        // makes banner() leave it out.
        const QByteArray bytes = save(name, banner(home, b.part, b.withLogo ? logo : QImage(),
                                                   b.withLogo ? QImage() : icon, b.title, b.line));
        if (bytes.isEmpty() || !writePage(b.name + ".html", b.title, b.line))
            return false;
        bannerPictures.append(bytes);
        slideshow.append(QJsonObject{{"jumpUrl", url("pages/" + b.name + ".html")},
                                     {"url", url("pictures/" + name)},
                                     {"md5", md5s.value(name)},
                                     {"carouselNotes", b.title}});
    }

    // The news feed of each language, and the launcher index naming them.
    QJsonObject newsByLanguage;
    // The slideshow is the same for all languages; only the guidance texts differ.
    for (const QString& language : feedLanguages()) {
        const FeedTexts t = textsFor(language);
        // Page names come from the key and the row number, not from the language, so the first
        // activity row links to activity_1.html in every feed.
        const auto tab = [&](const QString& key, const QString& title, const QStringList& rows) {
            QJsonArray contents;
            for (int i = 0; i < rows.size(); ++i) {
                const QString name = QStringLiteral("%1_%2.html").arg(key).arg(i + 1);
                contents.append(QJsonObject{{"content", rows.at(i)},
                                            {"jumpUrl", url("pages/" + name)},
                                            {"time", QStringLiteral("12/%1").arg(20 - i * 3)}});
            }
            return QJsonObject{{"title", title}, {"contents", contents}};
        };
        const QJsonObject guidance{{"desc", t.desc},
                                   {"activity", tab("activity", t.activity, t.activityRows)},
                                   {"notice", tab("notice", t.notice, t.noticeRows)},
                                   {"news", tab("news", t.news, t.newsRows)}};
        if (!writeBytes(m_strRoot + "/" + newsPath(language),
                        json(QJsonObject{{"slideshow", slideshow}, {"guidance", guidance}}), error))
            return false;
        // The index names a feed by a relative path, unlike the picture and page links, which are
        // absolute. It must lead to the file just written to newsPath().
        newsByLanguage.insert(language, "news/" + language + ".json");
    }
    // Covers the longest list of each tab: three activity rows, two notices, two news. A further
    // row in any language needs its key here, or its link leads to a page that is not written.
    const QStringList pageKeys{"activity_1", "activity_2", "activity_3", "notice_1",
                               "notice_2",   "news_1",     "news_2"};
    for (const QString& key : pageKeys) {
        if (!writePage(key + ".html", QStringLiteral("Glimmer Reach"),
                       QStringLiteral("A page of the demo publisher.")))
            return false;
    }

    // The launcher's own package: this very version, so nothing is offered.
    const QByteArray installer = QByteArrayLiteral("#!/bin/sh\necho 'the demo has no launcher installer'\n");
    // The path is the package's address, "launcher/", followed by its "installer" value; the three
    // places have to agree.
    if (!writeBytes(m_strRoot + "/launcher/setup/GlimmerReachSetup.sh", installer, error))
        return false;
    // MD5 and size are computed from the bytes written above, so editing the script cannot make
    // them stale.
    const QJsonObject package{
        {"version", QString::fromLatin1(LdUpdateManager::kCurrentVersion)},
        {"installer", "setup/GlimmerReachSetup.sh"},
        {"installerMD5", SocialTestPictures::md5Of(installer)},
        {"installerSize", installer.size()},
        {"changelog",
         QJsonObject{{"zh-Hans", QStringLiteral("演示版本")}, {"en", QStringLiteral("Demo version")}}},
        {"cdnList", QJsonArray{QJsonObject{{"url", url("launcher/")}, {"P", 1}, {"K1", 1}, {"K2", 1}}}}};
    const QJsonObject launcherIndex{
        {"default", package},
        {"crashInitSwitch", 0},
        {"animateBgSwitch", 0},
        {"navigationBarSwitch", 1},
        {"navigationBarLanguage", newsByLanguage},
        {"resourcesGray", QJsonObject{{"grayUrl", QString()}, {"graySwitch", 0}}}};
    if (!writeBytes(m_strRoot + "/" + launcherIndexPath(), json(launcherIndex), error))
        return false;

    // The issue-tracking bar: report a problem, help centre.
    const QColor gold(187, 159, 94);
    const QColor blue(56, 132, 224);
    // The saves must run before the array below is built, because they fill md5s; value() would
    // return an empty string for a picture not saved yet.
    if (save("issue_report.png", badge(repair, gold, 28)).isEmpty() ||
        save("issue_help.png", badge(setting, blue, 28)).isEmpty() ||
        !writePage("report.html", QStringLiteral("问题反馈"), QStringLiteral("Tell us what went wrong.")) ||
        !writePage("help.html", QStringLiteral("帮助中心"), QStringLiteral("Answers to common questions.")))
        return false;
    const QJsonArray icons{QJsonObject{{"switch", 1},
                                       {"iconSrc", url("pictures/issue_report.png")},
                                       {"iconMd5", md5s.value("issue_report.png")},
                                       {"jumpUrl", url("pages/report.html")},
                                       {"tip", QStringLiteral("问题反馈")},
                                       {"name", "report"}},
                           QJsonObject{{"switch", 1},
                                       {"iconSrc", url("pictures/issue_help.png")},
                                       {"iconMd5", md5s.value("issue_help.png")},
                                       {"jumpUrl", url("pages/help.html")},
                                       {"tip", QStringLiteral("帮助中心")},
                                       {"name", "help"}}};
    if (!writeBytes(m_strRoot + "/" + issuePath(), json(QJsonObject{{"switch", 1}, {"icons", icons}}), error))
        return false;

    // The social bar: the community with its QR code and jump link, the videos by a link.
    if (save("social_community.png", icon.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation))
            .isEmpty() ||
        save("social_qr.png", qrWithIcon(icon.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)))
            .isEmpty() ||
        save("social_videos.png", badge(download, QColor(200, 64, 64), 64)).isEmpty() ||
        !writePage("community.html", QStringLiteral("Community"), QStringLiteral("Meet other travellers.")) ||
        !writePage("videos.html", QStringLiteral("Videos"), QStringLiteral("Trailers and guides.")))
        return false;
    // The two entries cover both kinds of button: the first has a jump link and a QR code, the
    // second only a link. Its unused fields are empty strings rather than absent, so both objects
    // have the same keys.
    const QJsonArray social{QJsonObject{{"switch", 1},
                                        {"buttonSrc", url("pictures/social_community.png")},
                                        {"buttonMd5", md5s.value("social_community.png")},
                                        {"jumpUrl", url("pages/community.html")},
                                        {"jumpText", QStringLiteral("加入社区")},
                                        {"qrCodeSrc", url("pictures/social_qr.png")},
                                        {"qrCodeMd5", md5s.value("social_qr.png")},
                                        {"qrCodeText", QStringLiteral("扫码关注")},
                                        {"name", "community"}},
                            QJsonObject{{"switch", 1},
                                        {"buttonSrc", url("pictures/social_videos.png")},
                                        {"buttonMd5", md5s.value("social_videos.png")},
                                        {"jumpUrl", url("pages/videos.html")},
                                        {"jumpText", ""},
                                        {"qrCodeSrc", ""},
                                        {"qrCodeMd5", ""},
                                        {"qrCodeText", ""},
                                        {"name", "videos"}}};
    // The last document; its result is the result of the whole run.
    return writeBytes(m_strRoot + "/" + socialPath(), json(QJsonObject{{"switch", 1}, {"social", social}}),
                      error);
}
