// A bare Qt window, the yardstick of the program's start-up (startup_bench): the toolkit made ready and
// one main window of the program's size shown, nothing else.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow root;
    auto* inner = new QWidget(&root);
    inner->setFixedSize(450, 300);
    root.setCentralWidget(inner);
    root.setWindowTitle(QStringLiteral("bare"));
    root.show();
    return app.exec();
}
