#pragma once
// One VCF/BCF record as the reader hands it on: where it is, its alleles and
// one genotype symbol per sample.

#include <cstdint>
#include <string>
#include <vector>

#include "input/input_error.h"

namespace nuvex {

// A fault of a VCF or BCF file's bytes; the message says where (the line,
// the record) and what is wrong.
inline InputError variantError(std::string message) { return malformed(std::move(message), "VCF file"); }

// A fault of the run with a sound VCF or BCF file (it lacks an index, its
// records are not in the order asked for); the message completes "The file
// NAME ...".
inline InputError soundFileError(std::string message) { return malformed(std::move(message), ""); }

enum class SkipReason {
    kNone,
    kTooManyAlleles,  // more than five alleles analysed (<NON_REF> and <*> aside)
    kFiltered,        // FILTER is neither PASS nor '.', and only passing records are wanted
};

struct VariantRecord {
    std::string chrom;
    std::int64_t pos = 0;  // POS, 1-based
    std::string id;
    std::string ref;
    std::string alt;       // as in the file, alleles joined by ','; "." when there is none
    bool skipped = false;  // true: `symbols` is empty and missingCalls 0
    // An allele is neither a single base, '*' nor no allele: the genotypes
    // are read by allele index (see allele_code.h).
    bool byIndex = false;
    SkipReason skipReason = SkipReason::kNone;
    // Per sample in column order: a genotype symbol index (1 ... 15, see
    // genotype_code.h), or 0 for a missing genotype.
    std::vector<std::uint8_t> symbols;
    // True when the calls were counted straight into the counts the reader
    // was given, `symbols` left empty.
    bool counted = false;
    // Samples whose genotype is missing: an allele not called, a ploidy
    // other than two, or no GT.
    std::size_t missingCalls = 0;
};

// What a record's alleles are, for a message about an allele index past
// them: "only its REF allele" when ALT is '.', else "3 alleles (REF and ALT)".
inline std::string recordAllelesText(std::size_t alleles) {
    if (alleles == 1) return "only its REF allele";
    return std::to_string(alleles) + " alleles (REF and ALT)";
}

}  // namespace nuvex
