// Any bytes as a filing's journal: the reader must not fail on them, and what it takes must be exactly
// what the writer makes of the record it read, so no two journals read as one record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "filing/journal.h"
#include "os/platform.h"

// The one thing of the OS side that the record's rules use: the separator of a name (paths.cpp).
const char skrilon::path_separator = '/';

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace skrilon;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<filing_record> record = read_record(bytes);
    if (!record) return 0;
    if (!record_closed(bytes)) std::abort();
    // Bytes of the form the program writes now are exactly what it makes of the record; the earlier
    // form is read into a record that the program writes and reads back as itself.
    const std::string written = write_record(*record);
    const std::string blank = write_record(filing_record{});
    const std::string head = blank.substr(0, blank.find('\n') + 1);
    if (bytes.substr(0, head.size()) == head) {
        if (written != bytes) std::abort();
    } else {
        const std::optional<filing_record> again = read_record(written);
        if (!again || write_record(*again) != written) std::abort();
    }
    return 0;
}
