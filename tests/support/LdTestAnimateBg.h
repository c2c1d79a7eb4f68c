#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// An animated background archive as the publisher makes it, signed with the demo key pair whose
// public half the launcher ships: "slogan.png", "home_<n>.jpg" for n = 1 to frameRate x
// durationInSecond, "ld_signature.json" (Base64 PKCS #1 v1.5 signatures over each picture's MD5)
// and "ld_animate_data.json" ({"signature":{"md5": MD5 of ld_signature.json}}). Each field below
// damages one part of it for tests.
//
//     LdTestAnimateBg bg;
//     bg.frameRate = 10;
//     const QByteArray zip = bg.build();
//     server.addData("/bg/zh.zip", zip);   // record md5 = LdTestAnimateBg::md5Hex(zip)
class LdTestAnimateBg
{
public:
    struct Entry
    {
        QString name;    // stored exactly so in the archive
        QByteArray data; // file content, or the target of a link
        bool symlink = false;
        bool directory = false;
    };

    int frameRate = 2;
    int durationInSecond = 3;
    QSet<int> missingFrames; // frames left out of the archive (still signed)
    bool withSlogan = true;
    bool withSignatureFile = true;
    bool withAnimateData = true;
    QStringList unsignedNames;      // pictures without an entry in ld_signature.json
    QStringList badSignatureNames;  // pictures signed over other bytes
    QByteArray animateDataOverride; // when not null, the whole ld_animate_data.json
    QList<Entry> extraEntries;      // appended after the regular entries
    // Makes frame n's bytes (real pictures for tests that show them); frameBytes when unset.
    std::function<QByteArray(int)> frameMaker;
    // Makes the slogan's bytes; sloganBytes when unset.
    std::function<QByteArray()> sloganMaker;

    int frameCount() const { return frameRate * durationInSecond; }
    static QByteArray frameBytes(int n);
    // Frame n of this background: frameMaker's bytes, else frameBytes.
    QByteArray frame(int n) const { return frameMaker ? frameMaker(n) : frameBytes(n); }
    QByteArray slogan() const { return sloganMaker ? sloganMaker() : sloganBytes(); }
    static QByteArray sloganBytes();

    // The content of ld_signature.json and ld_animate_data.json for this background.
    QByteArray signatureJson() const;
    QByteArray animateDataJson() const;
    // Every regular entry (pictures and the two JSON files) in archive order, then extraEntries.
    QList<Entry> entries() const;

    // The zip archive; empty when it could not be made.
    QByteArray build() const;
    // The folder an unpack of build() gives: every regular file and the extra plain files.
    bool writeFolder(const QString& folder) const;

    // An archive of exactly the given entries, names stored as given.
    static QByteArray buildArchive(const QList<Entry>& entries);

    static QString md5Hex(const QByteArray& data);
    // Base64 of the demo key's signature over MD5(data); empty when the key cannot be read.
    static QByteArray signBase64(const QByteArray& data);
    static QString privateKeyPath();
    // The demo key's public half as PEM; empty when the key cannot be read.
    static QByteArray publicKeyPem();
};
