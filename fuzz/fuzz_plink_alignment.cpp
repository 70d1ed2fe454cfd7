// libFuzzer target for the PLINK 1 and alignment readers. The bytes are read
// as an alignment, from memory and from a file (which also takes the gzip
// path), and both reads must agree. They are also split at their first two
// NUL bytes into a .fam, a .bim and a .bed (in that order) and read as a
// PLINK fileset, in large blocks and one variant at a time, which must agree
// too. Any input must be rejected with a message or read completely with
// every record well formed; a crash, a sanitizer finding or a disagreement
// is a failure.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "input/alignment/alignment_reader.h"
#include "input/plink/plink_reader.h"

namespace {

struct AlignmentRead {
    std::vector<nuvex::AlignmentRecord> records;
    std::optional<std::string> error;
    std::optional<std::size_t> sites;
};

AlignmentRead drain(nuvex::AlignmentReader& reader, bool opened, std::optional<nuvex::InputError>& error) {
    AlignmentRead read;
    if (opened) {
        nuvex::AlignmentRecord record;
        while (reader.next(record, error)) {
            if (record.name.empty() || record.sequence.empty()) std::abort();
            if (!reader.siteCount() || record.sequence.size() != *reader.siteCount()) std::abort();
            if (record.number != read.records.size() + 1) std::abort();
            read.records.push_back(record);
        }
        read.sites = reader.siteCount();
    }
    if (error) {
        if (error->message.empty()) std::abort();
        read.error = error->message;
    }
    return read;
}

bool sameRecords(const AlignmentRead& a, const AlignmentRead& b) {
    if (a.error != b.error || a.sites != b.sites || a.records.size() != b.records.size()) return false;
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        if (a.records[i].name != b.records[i].name || a.records[i].sequence != b.records[i].sequence ||
            a.records[i].line != b.records[i].line) {
            return false;
        }
    }
    return true;
}

void fuzzAlignment(const std::string& bytes) {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("nuvex-fuzz-alignment-" + std::to_string(::getpid()))).string();
    std::optional<nuvex::InputError> error;
    nuvex::AlignmentReader memory;
    const bool memoryOpened = memory.openText(bytes, error);
    const AlignmentRead fromMemory = drain(memory, memoryOpened, error);
    if (!memoryOpened && !error) std::abort();

    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    nuvex::AlignmentReader file;
    const bool fileOpened = file.open(path, error);
    const AlignmentRead fromFile = drain(file, fileOpened, error);
    if (!fileOpened && !error) std::abort();
    const bool compressed =
        bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b;
    if (!compressed && !sameRecords(fromMemory, fromFile)) std::abort();
}

struct PlinkRead {
    std::vector<nuvex::PlinkVariant> variants;
    std::optional<std::string> error;
    std::size_t skipped = 0;
};

PlinkRead readPlink(const std::string& bed, const std::string& bim, const std::string& fam, std::size_t blockBytes) {
    std::istringstream bedIn(bed), bimIn(bim), famIn(fam);
    nuvex::PlinkReader reader;
    std::optional<nuvex::InputError> error;
    PlinkRead read;
    if (reader.open(bedIn, bimIn, famIn, nuvex::plinkPathsFor("fuzz"), error, nuvex::BedBlocks{blockBytes})) {
        const std::size_t n = reader.individuals().size();
        nuvex::PlinkVariant variant;
        while (reader.next(variant, error)) {
            if (variant.skipped ? !variant.symbols.empty() : variant.symbols.size() != n) std::abort();
            for (std::uint8_t s : variant.symbols) {
                if (s > 15) std::abort();
            }
            read.variants.push_back(variant);
        }
        if (!error && read.variants.size() != reader.variantCount()) std::abort();
        read.skipped = reader.skippedCount();
    }
    if (error) {
        if (error->message.empty()) std::abort();
        read.error = error->message;
    }
    return read;
}

void fuzzPlink(const std::string& bytes) {
    const std::size_t first = bytes.find('\0');
    const std::size_t second = first == std::string::npos ? std::string::npos : bytes.find('\0', first + 1);
    const std::string fam = bytes.substr(0, first);
    const std::string bim = first == std::string::npos ? "" : bytes.substr(first + 1, second - first - 1);
    const std::string bed = second == std::string::npos ? "" : bytes.substr(second + 1);
    const PlinkRead whole = readPlink(bed, bim, fam, std::size_t{1} << 20);
    const PlinkRead single = readPlink(bed, bim, fam, 1);
    if (whole.error != single.error || whole.skipped != single.skipped || whole.variants.size() != single.variants.size()) {
        std::abort();
    }
    for (std::size_t k = 0; k < whole.variants.size(); ++k) {
        if (whole.variants[k].symbols != single.variants[k].symbols || whole.variants[k].id != single.variants[k].id) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzzAlignment(bytes);
    fuzzPlink(bytes);
    return 0;
}
