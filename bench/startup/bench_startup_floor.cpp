// The floor of the start-up benchmark: the least a Qt Widgets program does to show a window of the
// launcher's size with Chinese text in it.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel label(QString::fromUtf8("微光之境启动器：正在检查游戏版本，请稍候。"));
    label.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    label.setAlignment(Qt::AlignCenter);
    label.setFixedSize(1280, 760);
    label.show();
    return app.exec();
}
