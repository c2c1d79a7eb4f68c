#include "App/LdFileterHandle.h"
#include "Common/LdLog.h"
#include "Common/LdMessageHandler.h"
#include "System/LdAppInfo.h"
#include "System/LdSystemDevice.h"
#include "Update/LdAccountManager.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdUIManager.h"
#include "Widget/Setting/LdSettingDialog.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char* argv[])
{
    qInstallMessageHandler(LdMessageHandler);
    QApplication app(argc, argv);
    auto* filter = new LdFileterHandle();
    app.installNativeEventFilter(filter);

    const QString language = QStringLiteral("en");

    const QString serial = LdSystemDevice::getWinSerial();
    LD_LOGI("win_serial:%s,strLanguage:%s", serial.toUtf8().constData(), language.toUtf8().constData());
    LD_LOGI("application pid: %lld", static_cast<long long>(QCoreApplication::applicationPid()));

    LdSettingDialog::reportSettingStatus();

    LdAccountManager::createInstance(nullptr);

    LdUIManager::getInstance();

    LdHomeWidget window(nullptr);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize render = window.getRenderSize();
        const QRect available = screen->availableGeometry();
        window.move(available.left() + (available.width() - render.width()) / 2,
                    available.top() + (available.height() - render.height()) / 2);
    }
    window.show();
    window.activateWindow();
    window.adjustDPIChange(QRect());

    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, &app,
        [&window]() {
            LD_LOGI("aboutToQuit");
            LdLog::instance()->stop();
            window.hideTrayIcon();
            QCoreApplication::exit(0);
        },
        Qt::DirectConnection);

    return app.exec();
}
