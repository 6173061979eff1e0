// skrilon-reestr's command line without its window, for tests that run it as another user.
#include "os/platform.h"
#include "reestr/core/command_line.h"
#include "reestr/core/console.h"

int main(int argc, char** argv) {
    using namespace skrilon::reestr;
    return run_command(parse_arguments(arguments_utf8(argc, argv)), skrilon::real_platform(),
                       command_output{write_out, write_err});
}
