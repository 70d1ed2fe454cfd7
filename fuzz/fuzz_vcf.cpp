// libFuzzer target: the variant reader on arbitrary bytes, held in an
// in-memory htslib stream. Every input must either be rejected with a
// message or read to its end; a crash, a sanitizer finding, an empty message
// or a record that breaks the record's promises is a failure. Bytes that are
// not a variant file must come back whole through the fallback stream.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <iterator>
#include <string>

#include <htslib/hfile.h>
#include <htslib/hts_log.h>

#include "core/genotype_code.h"
#include "input/vcf/variant_reader.h"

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
    // The memory stream owns its buffer and frees it when closed.
    char* copy = static_cast<char*>(std::malloc(size + 1));
    if (copy == nullptr) return 0;
    if (size != 0) std::memcpy(copy, data, size);
    hFILE* stream = hopen("mem:", "r:", copy, size);
    if (stream == nullptr) {
        std::free(copy);
        return 0;
    }
    VariantReaderOptions options;
    options.passOnly = size % 2 == 1;
    VariantInput input = openVariantInput(stream, "fuzz-input", options);
    check((input.reader != nullptr) + (input.otherBytes != nullptr) + input.error.has_value() == 1);
    if (input.error) {
        check(!input.error->message.empty());
        return 0;
    }
    if (input.otherBytes) {
        std::istream in(input.otherBytes.get());
        const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        check(back == std::string(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    VariantReader& reader = *input.reader;
    RawVariant raw;
    VariantRecord record;
    while (reader.nextRaw(raw)) {
        if (const std::optional<VariantError> error = reader.parse(raw, record)) {
            check(!error->message.empty());
            return 0;
        }
        if (record.skipped) {
            check(record.symbols.empty() && record.missingCalls == 0 && record.skipReason != SkipReason::kNone);
            continue;
        }
        check(record.symbols.size() == reader.samples().size());
        std::size_t missing = 0;
        for (const std::uint8_t symbol : record.symbols) {
            check(symbol <= kSymbolCount);
            missing += symbol == 0;
        }
        check(missing == record.missingCalls);
    }
    if (reader.error()) check(!reader.error()->message.empty());
    return 0;
}
