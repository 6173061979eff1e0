// The yardstick of the program's start-up under Wine: a Qt program that shows a main window of the same
// size and does nothing else, built against the same Qt and run beside skrilon.exe with its DLLs.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare Qt"));
    window.resize(450, 322);
    window.show();
    return app.exec();
}
