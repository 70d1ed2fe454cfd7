// Decoding speed of PLINK 1 .bed files: writes a synthetic fileset of
// random genotypes (2,000 individuals x 100,000 variants unless given),
// then times, best of three runs each, the byte-to-symbols kernel on the
// bytes in memory and the whole reader on the files (.bim parsing
// included). Prints one line
// of key=value pairs.
//
//   bed_decode_bench [INDIVIDUALS VARIANTS]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "input/plink/bed_decode.h"
#include "input/plink/plink_reader.h"

namespace {

// Steady-clock arithmetic behind both timings in main. The program generates genotypes in memory,
// saves them as a fileset in a temporary directory, decodes the in-memory bytes directly, then
// reads the saved files through PlinkReader. Both phases keep the shortest of their runs and add
// decoded symbols to one shared checksum, which gives the decoding a visible result. The fileset
// has to be complete on disk before the reader phase and is deleted after it.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nuvex;
    std::size_t nIndividuals = 2000;
    std::size_t nVariants = 100000;
    // Sizes come as a pair or not at all; a single argument ends in the usage message and exit
    // code 2.
    if (argc == 3) {
        nIndividuals = std::strtoull(argv[1], nullptr, 10);
        nVariants = std::strtoull(argv[2], nullptr, 10);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: bed_decode_bench [INDIVIDUALS VARIANTS]\n");
        return 2;
    }
    // Four genotypes share a byte and each variant starts on a new byte, so the division rounds
    // up: 2,000 individuals take 500 bytes, 2,001 take 501.
    const std::size_t bytesPerVariant = (nIndividuals + 3) / 4;

    // The fixed seed makes runs of the same size decode the same bytes.
    std::mt19937_64 random(20270305);
    std::vector<std::uint8_t> bed(3 + nVariants * bytesPerVariant);
    // The three header bytes of a .bed file: two magic bytes, then 0x01 for variant-by-variant
    // order, which the offsets in the kernel loop depend on.
    bed[0] = 0x6c;
    bed[1] = 0x1b;
    bed[2] = 0x01;
    for (std::size_t i = 3; i < bed.size(); ++i) bed[i] = static_cast<std::uint8_t>(random());

    // The process id keeps benchmarks running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("nuvex-bed-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const PlinkPaths paths = plinkPathsFor((dir / "synthetic").string());
    {
        // The enclosing block destroys the three streams, and so flushes them, before the reader
        // opens the files.
        std::ofstream out(paths.bed, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bed.data()), static_cast<std::streamsize>(bed.size()));
        std::ofstream bim(paths.bim, std::ios::binary);
        const char* bases = "ACGT";
        for (std::size_t k = 0; k < nVariants; ++k) {
            const std::size_t a = random() % 4;
            // Adding 1 to 3 modulo 4 can't lead back to a: with a = 2 and a draw of 2, b = (2 + 1
            // + 2) % 4 = 1. The two alleles therefore always differ.
            const std::size_t b = (a + 1 + random() % 3) % 4;
            bim << "1\trs" << k + 1 << "\t0\t" << 1000 + 10 * k << '\t' << bases[a] << '\t' << bases[b] << '\n';
        }
        std::ofstream fam(paths.fam, std::ios::binary);
        for (std::size_t i = 0; i < nIndividuals; ++i) fam << "F" << i << " I" << i << " 0 0 1 -9\n";
    }
    const double genotypes = static_cast<double>(nIndividuals) * static_cast<double>(nVariants);

    // The kernel alone: one table per allele pair, as the reader keeps them.
    const BedDecodeTable table = makeBedDecodeTable(1, 5, 3);
    std::vector<std::uint8_t> symbols(nIndividuals);
    std::uint64_t checksum = 0;
    // Larger than a real run can take, so the first run replaces it.
    double kernelSeconds = 1e300;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < nVariants; ++k) {
            // Skips the header and k whole variants: at 500 bytes each, variant 2 starts at byte
            // 1,003.
            decodeBedVariant(bed.data() + 3 + k * bytesPerVariant, nIndividuals, table, symbols.data());
            checksum += symbols[k % std::max<std::size_t>(1, nIndividuals)];
        }
        kernelSeconds = std::min(kernelSeconds, secondsSince(start));
    }

    double readerSeconds = 1e300;
    for (int run = 0; run < 3; ++run) {
        // Started before open, so that opening the fileset counts towards the reader's time.
        const auto start = std::chrono::steady_clock::now();
        PlinkReader reader;
        std::optional<InputError> error;
        if (!reader.open(paths, error)) {
            std::fprintf(stderr, "%s\n", error->message.c_str());
            return 1;
        }
        PlinkVariant variant;
        while (reader.next(variant, error)) checksum += variant.symbols.empty() ? 0 : variant.symbols.back();
        // next returns false at the end of the data and on failure alike; only error tells them
        // apart.
        if (error) {
            std::fprintf(stderr, "%s\n", error->message.c_str());
            return 1;
        }
        readerSeconds = std::min(readerSeconds, secondsSince(start));
    }
    std::filesystem::remove_all(dir);

    std::printf(
        "individuals=%zu variants=%zu kernel_ns_per_genotype=%.4f "
        "reader_ns_per_genotype=%.4f checksum=%llu\n",
        nIndividuals, nVariants, kernelSeconds * 1e9 / genotypes, readerSeconds * 1e9 / genotypes,
        static_cast<unsigned long long>(checksum));
    return 0;
}
