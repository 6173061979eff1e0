#pragma once
#include <stdexcept>
#include <string>

namespace skrilon {

// A step that could not be done. The text is one sentence for the person reading the log: what was
// being done, on which path, and why. Every handler of the program ends at the first one it meets.
struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One of the register's temporary names, which a change was to make anew, is taken: a change cut short
// (at this desk or another) left a file there, or a clerk made a folder there. Thrown only where the change asked to be
// told instead of replacing it (register_lock::settled false), so that it settles that change first and begins again.
struct temp_name_taken : failure {
    using failure::failure;
};

// A write of sett.txt in place that failed after the whole new text had been kept beside it under
// temp_names::writing (the mark), and whose old text could not be put back (or whose mark could not be
// removed): the change is the register's all the same, since a start reads that text from the mark and
// the next change of the register writes it in before anything else. So whatever was done for the change
// stands; the text names the mark.
struct change_kept_in_mark : failure {
    using failure::failure;
};

}  // namespace skrilon
