// The game index reader (with its pre-download part and the login setting): whatever the text,
// it ends, and a login host it keeps is a web address.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameFileDataManager.h"
#include "LdFuzzSupport.h"
#include "Update/LdAccountManager.h"
#include "Utils/LdInputValidator.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    LdFuzz::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QString text = QString::fromUtf8(bytes);
    LdChunkDownloadManager chunk;
    LdGameFileDataManager store(&chunk);
    store.setConfigJsonData(text);
    store.setPreDownloadConfigJsonData(text);
    store.getGameFilesPath();
    store.getPreDownloadResourcesURL();

    LdAccountManager account;
    account.UpdateServerConfig(QJsonDocument::fromJson(bytes).object());
    if (!account.host().isEmpty() && !LdInputValidator::isWebUrl(QUrl(account.host(), QUrl::StrictMode)))
        LdFuzz::fail("a login host that is no web address", account.host().toUtf8());
    QCoreApplication::processEvents();
    return 0;
}
