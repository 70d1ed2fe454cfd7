#pragma once
// A counts file as a genotype source: the populations and title from its
// header, then its rows a block at a time, parsed into counts on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/genotype_source.h"
#include "input/input_format.h"
#include "input/line_blocks.h"

struct BGZF;

namespace nuvex {

// What the header of a counts file says.
struct CountsHeader {
    int version = 0;
    std::string title;  // line end included
    TallyBasis basis;   // not recorded in version 1
    std::vector<PopulationInfo> populations;
    bool variants = false;
};

// How one version of the layout is read (counts_source.cpp holds one row
// per version).
struct CountsVersionReading;

// Parses one row, line `lineNumber` of the file, into site `site` of
// `tally` (its populations as the header gave them), its label and, for
// variants, its description. The error says what is wrong, line included.
std::optional<std::string> parseCountsRow(std::string_view line, std::size_t lineNumber, const CountsHeader& header,
                                          std::size_t site, Tally& tally, std::int64_t& label, VariantSite* variant);

class CountsSource : public GenotypeSource {
public:
    // Reads from `stream` (htslib's, plain or bgzip-compressed), which it
    // closes; `name` is the input as messages name it; `lacksEndBlock` says
    // that the compressed file was found without its end-of-file block.
    CountsSource(BGZF* stream, std::string name, bool lacksEndBlock);
    ~CountsSource() override;
    CountsSource(const CountsSource&) = delete;
    CountsSource& operator=(const CountsSource&) = delete;

    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return header_.populations; }
    std::string title() const override { return header_.title; }
    bool describesVariants() const override { return header_.variants; }
    TallyBasis basis() const override { return header_.basis; }
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>& error) override;
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override;

    const CountsHeader& header() const { return header_; }

private:
    // What is wrong with an input that ended: a failed read or a compressed
    // file cut short; nothing for a sound end.
    std::optional<InputError> endProblem() const;
    // What is wrong with the end line just read, or with what follows it.
    std::optional<InputError> endLineProblem(std::string_view line);
    // The error at `line`, or the end's problem when the input ended there.
    std::optional<InputError> error(std::size_t line, const std::string& what) const;

    BGZF* stream_;
    std::string name_;
    bool lacksEndBlock_;
    LineBlocks lines_;
    std::size_t lineNumber_ = 0;
    CountsHeader header_;
    const CountsVersionReading* reading_ = nullptr;  // the version's, once the first line is read
    std::uint64_t rows_ = 0;                         // rows fetched
    bool ended_ = false;
};

// The format table's row: a counts file, plain or bgzip-compressed, told by
// its first line.
extern const InputFormat kCountsFormat;

}  // namespace nuvex
