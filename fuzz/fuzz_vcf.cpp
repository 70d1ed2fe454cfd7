// libFuzzer target: the variant reader on arbitrary bytes, opened from
// memory as standard input is and told apart by the format table. Every input must either be rejected with a
// message or read to its end; a crash, a sanitizer finding, an empty message
// or a record that breaks the record's promises is a failure. Bytes that are
// not a variant file must come back whole from the opened input.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include <htslib/hts_log.h>

#include "core/genotype_code.h"
#include "input/input_file.h"
#include "input/input_format.h"
#include "input/vcf/allele_code.h"
#include "input/vcf/variant_reader.h"
#include "input/vcf/vcf_source.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // htslib's own complaints would only flood the fuzzer's output.
    hts_set_log_level(HTS_LOG_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nuvex;
    // Opened as standard input is, then told apart by the format table.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream memory(bytes);
    InputFileResult opened = InputFile::fromStream(memory);
    check(opened.file != nullptr);
    InputFile& input = *opened.file;
    if (&formatOf(input) != &kVcfFormat) {
        const std::unique_ptr<std::streambuf> buffer = input.releaseAsStreamBuf();
        std::istream in(buffer.get());
        const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        check(back == bytes);
        return 0;
    }
    VariantReaderOptions options;
    options.passOnly = size % 2 == 1;
    VariantReaderResult variant = VariantReader::open(input.release(), "fuzz-input", "", options);
    if (variant.error) {
        check(!variant.error->message.empty());
        return 0;
    }
    VariantReader& reader = *variant.reader;
    VariantRecord record;
    // A record's promises; false once the parse has refused it.
    const auto checked = [&](const std::optional<InputError>& error) {
        if (error) {
            check(!error->message.empty());
            return false;
        }
        // Read by index exactly when its alleles, read again, say so; too
        // many alleles only so.
        check(record.byIndex == readByIndex(record.ref, record.alt));
        if (record.skipped) {
            check(record.symbols.empty() && record.missingCalls == 0 && record.skipReason != SkipReason::kNone);
            check(record.skipReason != SkipReason::kTooManyAlleles || record.byIndex);
            return true;
        }
        check(record.symbols.size() == reader.samples().size());
        std::size_t missing = 0;
        for (const std::uint8_t symbol : record.symbols) {
            check(symbol <= kSymbolCount);
            missing += symbol == 0;
        }
        check(missing == record.missingCalls);
        return true;
    };
    if (reader.readsBcfRecords() && size % 3 != 0) {
        // A BCF read as the program reads it, a stretch of records at a time.
        const std::size_t wanted = size % 7 + 1;
        BcfRecords stretch;
        bool going = true;
        while (going && reader.nextBcfRecords(stretch, wanted)) {
            check(stretch.count() >= 1 && stretch.count() <= wanted);
            for (std::size_t i = 0; going && i < stretch.count(); ++i) going = checked(reader.parse(stretch, i, record));
        }
        if (!going) return 0;
    } else {
        RawVariant raw;
        while (reader.nextRaw(raw)) {
            if (!checked(reader.parse(raw, record))) return 0;
        }
    }
    if (reader.error()) check(!reader.error()->message.empty());
    return 0;
}
