/*
 * Reads a PLINK 1 fileset in two stages. open() loads the .fam, walks the .bim once to check and
 * count its variants, then holds the .bed to the size those two counts imply, and rewinds both
 * streams. next() then pairs one .bim line with the .bed bytes of the same variant index, calling
 * readBlock() when the current block is used up, and turns the packed genotypes into symbols
 * through a table picked by the two allele codes. An error sets failed_, and next() refuses to go
 * on until open() succeeds.
 */
#include "input/plink/plink_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/genotype_code.h"
#include "input/input_error.h"
#include "input/vcf/allele_code.h"

namespace nuvex {

namespace {

constexpr std::size_t kBimFields = 6;
constexpr std::size_t kFamFields = 6;
constexpr std::array<std::uint8_t, 3> kBedMagic = {0x6c, 0x1b, 0x01};
// Decode tables by the code of each allele: none, or an allele state.
constexpr int kTables = kAlleleCount + 1;

// The line feed is not listed because getline has already removed it. The carriage return is, so
// the last field of a line ending in CR LF comes out without it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits a line at runs of blanks; returns the number of fields, keeping at
// most `wanted` + 1 of them (enough to tell a line with too many).
std::size_t splitFields(std::string_view line, std::size_t wanted, std::vector<std::string_view>& fields) {
    // The fields are views into the caller's line and last only until that line is overwritten.
    fields.clear();
    std::size_t count = 0;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (fields.size() <= wanted) fields.push_back(line.substr(start, i - start));
        // Counting goes on past the fields kept, so an error can give the true number: a .bim line
        // of 9 fields stores 7 and returns 9.
        ++count;
    }
    return count;
}

constexpr const char* kFormatName = "PLINK fileset";

InputError filesetError(const FileRole& file, std::string message) { return malformed(std::move(message), kFormatName, file); }

std::string at(std::size_t line) { return "line " + std::to_string(line) + ": "; }

InputError fieldCountError(const FileRole& file, std::size_t line, std::size_t found, std::size_t wanted, const char* fields) {
    return filesetError(
        file, at(line) + "expected " + std::to_string(wanted) + " fields (" + fields + "), found " + std::to_string(found));
}

// Reads the next line that is not blank; `lineNumber` counts every line.
bool nextDataLine(std::istream& in, std::string& line, std::size_t& lineNumber) {
    while (std::getline(in, line)) {
        ++lineNumber;
        if (std::any_of(line.begin(), line.end(), [](char c) { return !isBlank(c); })) return true;
    }
    return false;
}

// Parses one non-blank .bim line into `out`.
std::optional<InputError> parseBimLine(std::string_view line, std::size_t lineNumber, std::vector<std::string_view>& fields,
                                       BimRecord& out) {
    const std::size_t count = splitFields(line, kBimFields, fields);
    // This must come before fields[3] to fields[5] are used, as a short line leaves them absent.
    if (count != kBimFields) {
        return fieldCountError(kBimFile, lineNumber, count, kBimFields,
                               "chromosome, variant ID, centimorgans, position, allele 1, allele 2");
    }
    std::int64_t pos = 0;
    const std::string_view posField = fields[3];
    const auto [end, ec] = std::from_chars(posField.data(), posField.data() + posField.size(), pos);
    // from_chars stops at the first character it cannot use, so the end is compared too: "12x"
    // parses as 12 but is refused for the x left over. A negative position passes.
    if (ec != std::errc() || end != posField.data() + posField.size()) {
        const char* problem = ec == std::errc::result_out_of_range ? " is out of range" : " is not an integer";
        return filesetError(kBimFile, at(lineNumber) + "the base-pair position " + quoted(posField) + problem);
    }
    // An allele is one allele: a comma would read as several where the
    // alleles are written REF and ALT (a counts file, the tables).
    for (const std::size_t k : {std::size_t{4}, std::size_t{5}}) {
        if (fields[k].find(',') != std::string_view::npos) {
            return filesetError(kBimFile, at(lineNumber) + "allele " + std::to_string(k == 4 ? 1 : 2) + " " +
                                              quoted(fields[k]) + " holds a comma");
        }
    }
    // `out` is written once the whole line has been checked, so a refused line leaves it as it
    // was.
    out.chrom.assign(fields[0]);
    out.id.assign(fields[1]);
    out.pos = pos;
    out.a1.assign(fields[4]);
    out.a2.assign(fields[5]);
    return std::nullopt;
}

// The decode table of a variant whose alleles are a1 and a2 (0: none).
BedDecodeTable decodeTableOf(int a1, int a2) {
    // Code 0 is tested first because a genotype that needs an absent allele is missing. With a1 =
    // 0 and a2 present, the first two entries become 0 and the homozygote of a2 keeps its symbol.
    const auto symbol = [](int u, int v) { return u == 0 || v == 0 ? std::uint8_t{0} : kSymbolOfPair[u][v]; };
    return makeBedDecodeTable(symbol(a1, a1), symbol(a1, a2), symbol(a2, a2));
}

// errno holds the last failure of the thread, so this is called right after the open that failed,
// before another call can change it.
std::string systemError() { return std::strerror(errno); }

}  // namespace

PlinkPaths plinkPathsFor(const std::string& name) {
    return {fileOfInput(name, kBedFile), fileOfInput(name, kBimFile), fileOfInput(name, kFamFile)};
}

std::optional<InputError> readFam(std::istream& in, std::vector<FamRecord>& out) {
    out.clear();
    std::string line;
    std::size_t lineNumber = 0;
    std::vector<std::string_view> fields;
    while (nextDataLine(in, line, lineNumber)) {
        const std::size_t count = splitFields(line, kFamFields, fields);
        if (count != kFamFields) {
            return fieldCountError(kFamFile, lineNumber, count, kFamFields,
                                   "family ID, individual ID, father, mother, sex, phenotype");
        }
        // The IDs are copied because the views point into `line`, which the next read overwrites.
        out.push_back({std::string(fields[0]), std::string(fields[1])});
    }
    // nextDataLine returns false both at the end and on a failed read; bad() tells the two apart.
    if (in.bad()) return filesetError(kFamFile, "a read error occurred");
    return std::nullopt;
}

// Returns false so that a caller can record the error and leave in one statement.
bool PlinkReader::fail(std::optional<InputError>& error, const FileRole& file, std::string message) {
    failed_ = true;
    error = filesetError(file, std::move(message));
    return false;
}

bool PlinkReader::open(const PlinkPaths& paths, std::optional<InputError>& error, const BedBlocks& blocks) {
    // Binary mode keeps bytes untranslated, which the .bed's size check and seeks rely on.
    ownedFam_ = std::make_unique<std::ifstream>(paths.fam, std::ios::binary);
    if (!*ownedFam_) return fail(error, kFamFile, "cannot open: " + systemError());
    ownedBim_ = std::make_unique<std::ifstream>(paths.bim, std::ios::binary);
    if (!*ownedBim_) return fail(error, kBimFile, "cannot open: " + systemError());
    ownedBed_ = std::make_unique<std::ifstream>(paths.bed, std::ios::binary);
    if (!*ownedBed_) return fail(error, kBedFile, "cannot open: " + systemError());
    return open(*ownedBed_, *ownedBim_, *ownedFam_, paths, error, blocks);
}

// The streams are expected at their start: the magic bytes and the .bim's first pass are read from
// where they stand, while the later seeks are absolute. The .fam is used up here and not kept.
bool PlinkReader::open(std::istream& bed, std::istream& bim, std::istream& fam, const PlinkPaths& names,
                       std::optional<InputError>& error, const BedBlocks& blocks) {
    error.reset();
    failed_ = false;
    names_ = names;
    bed_ = &bed;
    bim_ = &bim;
    nextVariant_ = 0;
    bimLine_ = 0;
    skipped_ = 0;
    blockFirst_ = 0;
    blockCount_ = 0;

    if (auto famError = readFam(fam, individuals_)) {
        failed_ = true;
        error = std::move(famError);
        return false;
    }

    // A first pass checks every .bim line and counts the variants, so that
    // the .bed size is checked before any variant is handed out; the
    // records themselves are read again as the variants stream past.
    {
        std::size_t lineNumber = 0;
        std::vector<std::string_view> fields;
        BimRecord record;
        nVariants_ = 0;
        while (nextDataLine(bim, line_, lineNumber)) {
            if (auto bimError = parseBimLine(line_, lineNumber, fields, record))
                return fail(error, kBimFile, bimError->message);
            ++nVariants_;
        }
        if (bim.bad()) return fail(error, kBimFile, "a read error occurred");
        // Reading to the end left the fail bit set, and seekg does nothing useful while it is;
        // without this the rewind would be reported as failed.
        bim.clear();
        bim.seekg(0);
        if (!bim) return fail(error, kBimFile, "cannot return to the start of the file");
    }

    std::array<char, 3> magic{};
    bed.read(magic.data(), magic.size());
    const auto got = static_cast<std::size_t>(bed.gcount());
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(magic[i]); };
    if (got < 2 || byteAt(0) != kBedMagic[0] || byteAt(1) != kBedMagic[1]) {
        return fail(error, kBedFile,
                    "not a PLINK 1 binary genotype file: it does not start with the bytes 6c 1b "
                    "(files from before that format are not supported)");
    }
    if (got < 3) return fail(error, kBedFile, "the file ends inside its 3 magic bytes");
    if (byteAt(2) == 0x00) {
        return fail(error, kBedFile,
                    "individual-major files (third byte 00) are not supported; "
                    "only variant-major files (third byte 01) are");
    }
    if (byteAt(2) != kBedMagic[2]) {
        return fail(error, kBedFile,
                    "unknown storage mode: the third byte is " + std::to_string(byteAt(2)) + ", expected 1 (variant-major)");
    }

    const std::size_t n = individuals_.size();
    // Rounds up to whole bytes: 8 individuals take 2 bytes, 9 take 3. Written this way the sum
    // cannot overflow, as n + 3 could.
    bytesPerVariant_ = n / 4 + (n % 4 != 0 ? 1 : 0);
    const std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max() - kBedMagic.size();
    // Dividing the limit tests the product before it is formed, so a wrapped value cannot match
    // the file's size by chance. Without individuals the product is 0 and the division is skipped.
    const bool overflows = bytesPerVariant_ != 0 && nVariants_ > maxBytes / bytesPerVariant_;
    const std::uint64_t expected = overflows ? 0 : kBedMagic.size() + static_cast<std::uint64_t>(nVariants_) * bytesPerVariant_;
    bed.seekg(0, std::ios::end);
    const std::streamoff end = bed.tellg();
    if (!bed || end < 0) return fail(error, kBedFile, "cannot determine the size of the file");
    const auto actual = static_cast<std::uint64_t>(end);
    // The size must match exactly, longer files being refused as well: 10 variants of 5
    // individuals need 3 + 10 x 2 = 23 bytes.
    if (overflows || actual != expected) {
        return fail(error, kBedFile,
                    "the file has " + std::to_string(actual) + " bytes, but " + std::to_string(nVariants_) + " variants (" +
                        names.bim + ") x " + std::to_string(n) + " individuals (" + names.fam + ") need " +
                        (overflows ? std::string("more than can be counted") : std::to_string(expected)) +
                        " (3 + variants x ceil(individuals / 4))");
    }
    bed.seekg(static_cast<std::streamoff>(kBedMagic.size()));
    if (!bed) return fail(error, kBedFile, "cannot return to the first variant");

    // With 1000 individuals a variant takes 250 bytes, so the default 4 MiB block holds 16777
    // variants. Without individuals no bytes are needed and one block covers the whole file.
    blockVariants_ = bytesPerVariant_ == 0 ? nVariants_ : std::max<std::size_t>(1, blocks.bytes / bytesPerVariant_);
    blockVariants_ = std::max<std::size_t>(1, std::min(blockVariants_, nVariants_));

    // The tables depend on allele codes alone, so they outlast a reopening. Their order, allele 1
    // times kTables plus allele 2, must match the lookup in next().
    if (tables_.empty()) {
        tables_.reserve(kTables * kTables);
        for (int u = 0; u < kTables; ++u) {
            for (int v = 0; v < kTables; ++v) tables_.push_back(decodeTableOf(u, v));
        }
    }
    return true;
}

bool PlinkReader::readBlock(std::optional<InputError>& error) {
    blockFirst_ = nextVariant_;
    // The last block may be shorter than the others.
    blockCount_ = std::min(blockVariants_, nVariants_ - nextVariant_);
    const std::size_t wanted = blockCount_ * bytesPerVariant_;
    // The buffer grows but does not shrink; bytes beyond `wanted` may be left from an earlier
    // block, and blockCount_ keeps next() from reaching them.
    if (block_.size() < wanted) block_.resize(wanted);
    bed_->read(reinterpret_cast<char*>(block_.data()), static_cast<std::streamsize>(wanted));
    const auto got = static_cast<std::size_t>(bed_->gcount());
    if (got != wanted) {
        // The whole variants received give the first short one: 600 bytes at 250 each are 2 whole
        // variants, so the third of the block is named.
        const std::size_t firstShort = blockFirst_ + got / std::max<std::size_t>(1, bytesPerVariant_);
        if (bed_->bad()) return fail(error, kBedFile, "a read error occurred at variant " + std::to_string(firstShort + 1));
        return fail(error, kBedFile,
                    "the file ends early: variant " + std::to_string(firstShort + 1) + " of " + std::to_string(nVariants_) +
                        " is missing or incomplete");
    }
    return true;
}

bool PlinkReader::next(PlinkVariant& out, std::optional<InputError>& error) {
    error.reset();
    // After a failure this general message replaces the cause, so the caller must keep the first
    // error.
    if (failed_ || bed_ == nullptr) {
        return fail(error, kBedFile, "the fileset is not open or an earlier error stopped reading");
    }
    if (nextVariant_ == nVariants_) return false;

    BimRecord record;
    std::vector<std::string_view> fields;
    if (!nextDataLine(*bim_, line_, bimLine_)) {
        return fail(error, kBimFile,
                    "the file changed while it was read: variant " + std::to_string(nextVariant_ + 1) + " is missing");
    }
    if (auto bimError = parseBimLine(line_, bimLine_, fields, record)) return fail(error, kBimFile, bimError->message);
    // open() leaves an empty block at variant 0, so the first call loads one too.
    if (nextVariant_ == blockFirst_ + blockCount_ && !readBlock(error)) return false;
    const std::uint8_t* bytes = block_.data() + (nextVariant_ - blockFirst_) * bytesPerVariant_;
    // Advanced before the skip test, so that a skipped variant still uses up its .bed bytes and
    // the two files stay in step.
    ++nextVariant_;

    out.chrom = std::move(record.chrom);
    out.pos = record.pos;
    out.id = std::move(record.id);
    out.ref = std::move(record.a2);
    out.alt = std::move(record.a1);
    // Allele 2 stands as REF, index 0, and allele 1 as ALT, as in a VCF: a
    // variant read by index has allele 2 as a and allele 1 as c.
    RecordAlleles alleles(codes_);
    out.skipped = !alleles.add(out.ref) || !alleles.add(out.alt);
    alleles.finish();
    out.byIndex = alleles.byIndex();
    out.skipped = out.skipped || (out.byIndex && !repeatedLongAllele(out.ref, out.alt).empty());
    if (out.skipped) {
        ++skipped_;
        // Clears what an earlier variant left when the caller reuses `out`.
        out.symbols.clear();
        return true;
    }
    out.symbols.resize(individuals_.size());
    // codes_ is REF first, so codes_[1] is allele 1. For allele 1 G (code 3) and allele 2 A (code
    // 1) the index is 3 x 6 + 1 = 19.
    decodeBedVariant(bytes, individuals_.size(), tables_[std::size_t{codes_[1]} * kTables + codes_[0]], out.symbols.data());
    return true;
}

}  // namespace nuvex
