// Start-up: the window toolkit, the main window and its menu bar, the settings, the buttons, then the
// event loop. Nothing is shown before the loop runs, so a settings file that cannot be loaded ends the
// program before any window appears. Nothing of COM or the shell is started here: each action that
// needs COM makes it ready on the user-interface thread when it runs (a filing's WScript.Shell and
// open-file dialog, an opening's ShellExecuteW), and Qt's windows plugin keeps that thread a
// single-threaded apartment from its own start (OleInitialize) to the end.
#include <QApplication>
#include <filesystem>
#include <string>
#include <system_error>

#include "os/failure.h"
#include "os/platform.h"
#include "windows/main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow* root = skrilon::gui::make_root();

    // sett.txt is the one in the folder the program started in, fixed now as an absolute path, so that
    // no dialog or folder change later can make an update write another file.
    std::error_code ec;
    std::filesystem::path where = std::filesystem::absolute("sett.txt", ec);
    if (ec) where = "sett.txt";
    skrilon::gui::sett = {where, skrilon::system_code_page(), &skrilon::real_platform()};
    // What a change settles or sets aside on its way (a filing cut short at this desk or another) is told
    // as failures are.
    skrilon::gui::sett.note = [](const std::string& sentence) { qWarning("%s", sentence.c_str()); };
    try {
        skrilon::gui::mas = skrilon::load_as_written(skrilon::gui::sett);
    } catch (const skrilon::failure& e) {
        // qWarning() reaches stderr on Linux and the debug output of a windowed Windows program.
        qWarning("%s", e.what());
        delete root;
        return 1;
    }

    skrilon::gui::add_buttons(root);
    root->show();
    return app.exec();
}
