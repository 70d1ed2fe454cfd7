#pragma once
// Reads a PLINK 1 binary fileset (.bed + .bim + .fam) one variant at a time.
//
// .fam: six white-space separated fields a line (family ID, individual ID,
// father, mother, sex, phenotype); only the two IDs are kept.
// .bim: six fields a line (chromosome, variant ID, centimorgans, base-pair
// position, allele 1, allele 2); the position must be a decimal integer.
// In both files blank lines are skipped and a CR before the line end is
// dropped. .bed: the magic bytes 6c 1b 01 (variant-major order), then for
// each .bim variant ceil(n / 4) bytes for the n .fam individuals. Older
// files without the magic bytes and individual-major files are rejected,
// and so is a .bed whose size is not 3 + variants x ceil(n / 4).
//
// Alleles: allele 2 stands as REF and allele 1 as ALT, read as a VCF
// record's: a single base A, C, G or T (either case) is our allele a, c, g
// or t, '*' the gap, and "0" (or ".") stands for no allele: a genotype that
// needs it (homozygous for it, or heterozygous) is missing, while the
// homozygote of the allele that is present stays as it is; a variant with
// "0" for both alleles is all missing. A variant with any other allele
// (indel codes I and D, multi-base alleles, "-", N, ...) is read by allele
// index, allele 2 as a and allele 1 as c (see input/vcf/allele_code.h).
// Two equal alleles make the variant skipped: it is reported with
// `skipped` set and no symbols, and counted.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/input_error.h"
#include "input/plink/bed_decode.h"

namespace nuvex {

// The fileset's members, as its errors say which file is at fault. An
// error's message says what is wrong where (line, variant), not the file.
inline constexpr FileRole kBedFile = FileRole::memberOf(".bed");
inline constexpr FileRole kBimFile = FileRole::memberOf(".bim");
inline constexpr FileRole kFamFile = FileRole::memberOf(".fam");

struct PlinkPaths {
    std::string bed;
    std::string bim;
    std::string fam;
};

// "PREFIX.bed" or "PREFIX" alone -> PREFIX.bed, PREFIX.bim, PREFIX.fam.
PlinkPaths plinkPathsFor(const std::string& name);

struct FamRecord {
    std::string fid;
    std::string iid;
};

struct BimRecord {
    std::string chrom;
    std::string id;
    std::int64_t pos = 0;
    std::string a1;
    std::string a2;
};

// Reads a whole .fam.
std::optional<InputError> readFam(std::istream& in, std::vector<FamRecord>& out);

struct PlinkVariant {
    std::string chrom;
    std::int64_t pos = 0;
    std::string id;
    std::string ref;  // allele 2, as written in the .bim
    std::string alt;  // allele 1, as written in the .bim
    bool skipped = false;
    bool byIndex = false;  // some allele is not a single base, '*' or "0"
    // One symbol index (1 ... 15, 0 = missing) per individual in .fam
    // order; empty for a skipped variant.
    std::vector<std::uint8_t> symbols;
};

struct BedBlocks {
    // The .bed is read this many bytes at a time (at least one variant).
    std::size_t bytes = std::size_t{4} << 20;
};

class PlinkReader {
public:
    // Opens the three files; reads the .fam whole and checks the .bim, the
    // .bed's magic bytes and its size before any variant is read.
    bool open(const PlinkPaths& paths, std::optional<InputError>& error, const BedBlocks& blocks = {});

    // The same on streams; `names` are those of the .bim and .fam that a
    // .bed of the wrong size is told against. The .bim and .bed
    // streams must be seekable and must outlive the reader.
    bool open(std::istream& bed, std::istream& bim, std::istream& fam, const PlinkPaths& names,
              std::optional<InputError>& error, const BedBlocks& blocks = {});

    const std::vector<FamRecord>& individuals() const { return individuals_; }
    std::size_t variantCount() const { return nVariants_; }
    std::size_t skippedCount() const { return skipped_; }
    // The .bed's size, and the bytes of it read so far (its magic bytes and
    // the blocks of variants).
    std::uint64_t bedSize() const { return 3 + std::uint64_t{nVariants_} * bytesPerVariant_; }
    std::uint64_t bedBytesTaken() const { return 3 + std::uint64_t{blockFirst_ + blockCount_} * bytesPerVariant_; }

    // The next variant in .bim order. False at the end (error left empty) or
    // on an error (error set).
    bool next(PlinkVariant& out, std::optional<InputError>& error);

private:
    bool fail(std::optional<InputError>& error, const FileRole& file, std::string message);
    bool readBlock(std::optional<InputError>& error);

    std::unique_ptr<std::ifstream> ownedBed_, ownedBim_, ownedFam_;
    std::istream* bed_ = nullptr;
    std::istream* bim_ = nullptr;
    PlinkPaths names_;
    std::vector<FamRecord> individuals_;
    std::size_t nVariants_ = 0;
    std::size_t bytesPerVariant_ = 0;
    std::size_t blockVariants_ = 1;
    std::size_t nextVariant_ = 0;
    std::size_t bimLine_ = 0;
    std::size_t skipped_ = 0;
    bool failed_ = false;
    std::vector<std::uint8_t> block_;
    std::size_t blockFirst_ = 0;  // variant index of the block's first variant
    std::size_t blockCount_ = 0;  // variants in the block
    std::string line_;
    // Decode tables by the code of allele 1 and 2 (0 ... 5: none, a, c, g,
    // t, the gap).
    std::vector<BedDecodeTable> tables_;
    std::vector<std::uint8_t> codes_;  // of a variant's two alleles, REF first
};

}  // namespace nuvex
