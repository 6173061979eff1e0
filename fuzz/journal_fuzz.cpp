// Any bytes as a filing's journal: the reader must not fail on them, and what it takes must be exactly
// what the writer makes of the record it read, so no two journals read as one record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "filing/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace skrilon;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<filing_record> record = read_record(bytes);
    if (record && (write_record(*record) != bytes || !record_closed(bytes))) std::abort();
    return 0;
}
