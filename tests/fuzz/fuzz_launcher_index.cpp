// The launcher index and gray reply readers: whatever the text, they end, and an installer name
// taken from it is a plain file name that stays inside the installers' folder.
#include "LdFuzzSupport.h"
#include "Update/LdUpdateManager.h"
#include "Update/LdUpdateModel.h"
#include "Utils/LdInputValidator.h"

#include <cstddef>
#include <cstdint>

namespace {
void checkPackage(const LdUpdateModel* model)
{
    const QString name = LdUpdateModel::installerFileName(model->installer());
    if (name.isEmpty())
        return;
    const QString folder = LdFuzz::scratch().filePath(QStringLiteral("cache/ld_installer"));
    if (name.contains(QLatin1Char('/')) || !LdInputValidator::isInsideFolder(folder, folder + "/" + name))
        LdFuzz::fail("an installer name that leaves its folder", name.toUtf8());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    LdFuzz::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    LdUpdateManager::Options options;
    options.gameCacheFolder = LdFuzz::scratch().filePath(QStringLiteral("cache"));
    LdUpdateManager manager(options);
    manager.addRemoteVersionData(text);
    checkPackage(manager.defaultModel());
    checkPackage(manager.optionalModel());

    QString gray;
    bool supported = false;
    if (LdUpdateManager::getGrayInstallerJsonData(text, gray, supported) == 0) {
        manager.addRemoteVersionData(gray);
        checkPackage(manager.defaultModel());
    }
    QCoreApplication::processEvents();
    return 0;
}
