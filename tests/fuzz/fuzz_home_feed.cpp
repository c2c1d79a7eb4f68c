// The home feed reader: whatever the body, it ends, keeps at most the bound of every list, and
// every record it keeps has what the pages need.
#include "LdFuzzSupport.h"
#include "Update/LdBarNewsModel.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdGameNewsModel.h"
#include "Update/LdGameNewsTitleModel.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    LdFuzz::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    LdGameModelManager manager;
    manager.parseHomeData(body);

    QList<LdBarNewsModel*> slides;
    manager.getSlideshowModelList(slides);
    if (slides.size() > LdGameModelManager::kMaxListEntries)
        LdFuzz::fail("more banners than the bound");
    for (const LdBarNewsModel* slide : qAsConst(slides)) {
        if (slide->getImageUrl().isEmpty() || slide->getIndex() < 0 ||
            slide->getIndex() >= LdGameModelManager::kMaxListEntries)
            LdFuzz::fail("a banner without its picture or place");
    }
    QList<LdGameNewsTitleModel*> tabs;
    manager.getGuidanceList(tabs);
    if (tabs.size() > 3)
        LdFuzz::fail("more than three tabs");
    QMap<int, QList<LdGameNewsModel*>*> news;
    manager.getNewsModelMap(news);
    for (auto it = news.constBegin(); it != news.constEnd(); ++it) {
        if (it.value()->isEmpty() || it.value()->size() > LdGameModelManager::kMaxListEntries)
            LdFuzz::fail("a news list empty or over the bound");
        for (const LdGameNewsModel* item : qAsConst(*it.value())) {
            if (!item->isValid() || item->getContentId() != it.key())
                LdFuzz::fail("a news record in the wrong list");
        }
    }
    // Banners belong to whoever shows them.
    qDeleteAll(slides);
    // Reports travel through the event loop.
    QCoreApplication::processEvents();
    return 0;
}
