// The yardstick of the program's start-up under Wine: a Qt program that shows the program's main window
// as it is laid out (its title, the menu bar with its two entries, the two buttons with the font
// description "30", 450 x 300 inside) and does nothing else: no settings file, none of the program's
// own code, no COM of its own, no window icon. Built against the same Qt and run beside skrilon.exe with
// its DLLs, so that the difference is what the program does at start-up beyond drawing its window.
#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    auto* inner = new QWidget(&window);
    inner->setFixedSize(450, 300);
    window.setCentralWidget(inner);
    window.layout()->setSizeConstraint(QLayout::SetFixedSize);
    window.setWindowTitle(QStringLiteral("bare Qt"));
    window.menuBar()->addAction(QStringLiteral("Настройки"));
    window.menuBar()->addAction(QStringLiteral("Инфо"));
    const QFont font(QStringLiteral("30"));
    auto* open = new QPushButton(QStringLiteral("Открыть файл"), inner);
    auto* add = new QPushButton(QStringLiteral("Добавить файл"), inner);
    open->setFont(font);
    add->setFont(font);
    open->setGeometry(225, 0, 225, 300);
    add->setGeometry(0, 0, 225, 300);
    window.show();
    return app.exec();
}
