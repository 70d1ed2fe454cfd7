// Reads a VCF or BCF file through the variant reader and prints how fast:
// the file's size over the wall time of reading and parsing every record.
//
//   vcf_scan_bench FILE [DECOMPRESSION_THREADS] [REPEATS] [raw]
//
// With "raw" records are only fetched (decompression, line splitting), not
// parsed: the serial part of reading.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "input/vcf/variant_reader.h"

// Opens the file afresh for each repeat and pulls records with nextRaw, passing each to parse
// unless only fetching is measured. Counts and checksum start from zero in each repeat, while the
// shortest time carries over to the closing line. An error from opening, parsing or fetching ends
// the program with code 1.
int main(int argc, char** argv) {
    using namespace nuvex;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [DECOMPRESSION_THREADS] [REPEATS] [raw]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    VariantReaderOptions options;
    options.threads = argc > 2 ? std::atoi(argv[2]) : 0;
    // At least one pass is made: 0 or text that isn't a number becomes 1.
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    // Recognised only as the fourth argument, so the thread and repeat counts must be given before
    // it.
    const bool rawOnly = argc > 4 && std::string(argv[4]) == "raw";
    // Size on disk in units of 10^6 bytes; for a compressed file this is the compressed size.
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    double best = 0.0;
    for (int r = 0; r < repeats; ++r) {
        // Taken before open, so the time includes opening the file.
        const auto start = std::chrono::steady_clock::now();
        VariantReaderResult opened = VariantReader::open(path, options);
        if (opened.error) {
            std::fprintf(stderr, "%s\n", opened.error->message.c_str());
            return 1;
        }
        VariantReader& reader = *opened.reader;
        // Declared outside the loop so that the same two objects serve all records of a pass.
        RawVariant raw;
        VariantRecord record;
        std::size_t records = 0, skipped = 0, missing = 0;
        std::uint64_t checksum = 0;
        std::size_t textBytes = 0;
        while (reader.nextRaw(raw)) {
            // In this mode skipped, missing and checksum stay 0 in the printed line.
            if (rawOnly) {
                ++records;
                textBytes += raw.size();
                continue;
            }
            if (const std::optional<InputError> error = reader.parse(raw, record)) {
                std::fprintf(stderr, "%s\n", error->message.c_str());
                return 1;
            }
            // Skipped records are counted here too, so skipped is a subset of records.
            ++records;
            if (record.skipped) ++skipped;
            missing += record.missingCalls;
            for (const std::uint8_t s : record.symbols) checksum += s;
            textBytes += raw.size();
        }
        // nextRaw also returns false on failure, so a broken file must be told apart from a
        // finished one before its time counts.
        if (reader.error()) {
            std::fprintf(stderr, "%s\n", reader.error()->message.c_str());
            return 1;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // 0.0 means that no pass has been timed yet; a plain minimum would stay at 0.
        best = best == 0.0 ? seconds : std::min(best, seconds);
        // Two rates over the same time: a 50 MB file holding 400 MB of records, read in 2 s, gives
        // 25 MB/s of file and 200 MB/s of records.
        std::printf(
            "%s: %zu samples, %zu records (%zu skipped), %zu missing calls, symbol sum %llu: %.3f s, %.0f MB/s of file, %.0f "
            "MB/s of records\n",
            path.c_str(), reader.samples().size(), records, skipped, missing, static_cast<unsigned long long>(checksum),
            seconds, megabytes / seconds, static_cast<double>(textBytes) / 1e6 / seconds);
    }
    std::printf("best: %.3f s for %.1f MB, %.0f MB/s\n", best, megabytes, megabytes / best);
    return 0;
}
