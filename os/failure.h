#pragma once
#include <stdexcept>
#include <string>

namespace skrilon {

// A step that could not be done. The text is one sentence for the person reading the log: what was
// being done, on which path, and why. Every handler of the program ends at the first one it meets.
struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace skrilon
