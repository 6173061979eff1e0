// A bare Qt window, the yardstick of the program's start-up (startup_bench): the toolkit made ready and
// one main window of the program's size shown, nothing else. With --text it holds one line of text,
// which is what makes the toolkit find and load a font; any window with a word in it pays for that.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <cstring>

int main(int argc, char** argv) {
    const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    QApplication app(argc, argv);
    QMainWindow root;
    QWidget* inner = text ? new QLabel(QStringLiteral("Скрилон"), &root) : new QWidget(&root);
    inner->setFixedSize(450, 300);
    root.setCentralWidget(inner);
    root.setWindowTitle(QStringLiteral("bare"));
    root.show();
    return app.exec();
}
