// skrilon-reestr: with a command, the command line (reestr/command_line.h), writing to the console it
// was started from; without one, the window «Реестр писем».
#include <QApplication>

#include "os/platform.h"
#include "reestr/core/command_line.h"
#include "reestr/core/console.h"
#include "reestr/gui/register_window.h"

int main(int argc, char** argv) {
    using namespace skrilon::reestr;
    const request r = parse_arguments(arguments_utf8(argc, argv));
    if (!wants_window(r)) {
        use_parent_console();
        try {
            skrilon::platform_start();
        } catch (const std::exception& e) {
            write_err(std::string(e.what()) + "\n");
            return exit_status::bad_input;
        }
        return run_command(r, skrilon::real_platform(), command_output{write_out, write_err});
    }
    try {
        skrilon::platform_start();
    } catch (const std::exception& e) {
        write_err(std::string(e.what()) + "\n");
        return exit_status::bad_input;
    }
    QApplication app(argc, argv);
    return gui::run_window(settings_of(r, skrilon::real_platform()));
}
