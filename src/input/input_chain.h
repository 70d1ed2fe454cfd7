#pragma once
// Several inputs of one format read as one: their sites in turn, in the
// order given, under the first input's populations. The inputs must agree
// on what the populations are made of: the same individuals in the same
// order (a VCF's samples, a fileset's .fam), and the same populations with
// the same numbers of individuals (a counts file's header), and, where they
// name no individual (counts files), the same basis of their counts. No
// input may reach into the stretch of a contig that one before it covers:
// its sites would be counted twice, or out of genome order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/genotype_source.h"
#include "input/input_format.h"

namespace nuvex {

class ChainedSource : public GenotypeSource {
public:
    struct Link {
        std::string name;  // the input as messages name it
        std::unique_ptr<GenotypeSource> source;
        // Opens the input again, to be checked against the first and let go
        // (without threads), or for its turn (with the run's decompression
        // threads); empty for an input read as first opened (`source`).
        std::function<OpenedSource(bool withThreads)> reopen;
    };

    // `links` holds at least one input; `shared` is what they share (their
    // decompression threads), kept until the last of them is let go.
    explicit ChainedSource(std::vector<Link> links, std::shared_ptr<void> shared = nullptr);

    // Opens every input, so that one that disagrees with the first is told
    // before any site is read; those that can be opened again are let go
    // until their turn.
    std::optional<InputError> open() override;
    const std::vector<PopulationInfo>& populations() const override { return held_.front()->populations(); }
    // The first input's: the inputs are the parts of one data set.
    std::string title() const override { return held_.front()->title(); }
    bool describesVariants() const override { return held_.front()->describesVariants(); }
    const bcf_hdr_t* variantHeader() const override { return held_.front()->variantHeader(); }
    // Every input's, gathered as each is opened and checked.
    std::vector<IndexedContigs> indexedContigs() const override { return indexed_; }
    // The first input's, with the regions of every input joined; not
    // recorded unless every input's is.
    TallyBasis basis() const override;
    std::unique_ptr<SourceChunk> fetch(std::optional<InputError>& error) override;
    std::optional<InputError> decode(SourceChunk& chunk, SiteBlock& block) const override;
    // An error when the block's input reaches into the stretch of a contig
    // that an input before it covers (from its first site to its last).
    std::optional<InputError> inSiteOrder(const SourceChunk& chunk, const SiteBlock& block) override;
    // A note when an input starts before the end of the one before it (the
    // inputs are out of genome order), then each input's notes, each naming
    // the input once.
    std::vector<std::string> notes() const override;

private:
    // Where an input's variants start and end, and the contigs they are
    // on, as its blocks come in site order.
    struct Extent {
        bool any = false;
        VariantSite first;
        VariantSite last;
        std::set<std::string> contigs;
    };
    // A contig's stretches: those of the inputs read to their end, disjoint,
    // by their last position (their first, and the input), and the one of
    // the input being read.
    struct Stretch {
        std::int64_t first = 0;
        std::size_t link = 0;
    };
    struct ContigStretches {
        std::map<std::int64_t, Stretch> done;
        bool reading = false;  // the input being read has a site on it
        std::int64_t first = 0;
        std::int64_t last = 0;
    };

    // The note on an input starting before the end of the one before it, or
    // empty when the inputs are in genome order.
    std::string orderNote() const;
    // The error of input `link`, which it names.
    InputError fromLink(std::size_t link, InputError error) const;
    std::optional<InputError> agreesWithFirst(std::size_t link) const;
    // The part of it about the individuals, which input `link` names
    // whether or not it could place them in populations.
    std::optional<InputError> individualsDiffer(std::size_t link) const;
    InputError disagreement(std::size_t link, const std::string& what) const;
    // Opens input `link` (again, when it was let go) and checks it
    // against the first.
    std::optional<InputError> openLink(std::size_t link, bool withThreads);

    // Holds the source of input `link`: an input after the first is let go
    // once read to its end and its last chunk decoded, its notes kept.
    void hold(std::size_t link, std::unique_ptr<GenotypeSource> source);

    std::shared_ptr<void> shared_;
    std::vector<Link> links_;  // their `source` moved into held_
    // The notes of each input let go, as said among several, written as its
    // last chunk is freed (declared before held_, which writes them as it
    // goes).
    std::unique_ptr<std::vector<std::string>[]> notesLeft_;
    std::vector<std::shared_ptr<GenotypeSource>> held_;
    std::size_t current_ = 0;
    // Filled in site order, on one thread.
    std::vector<Extent> extents_;  // [links]
    std::unordered_map<std::string, ContigStretches> stretches_;
    std::size_t stretchesLink_ = 0;          // the input whose stretches are being read
    std::vector<ContigStretches*> reading_;  // the contigs it has sites on
    // Of each input, as opened: its basis's record and regions.
    std::vector<TallyBasis> bases_;
    // The contigs every input's index lists, in the inputs' order.
    std::vector<IndexedContigs> indexed_;
    // Each input's size (0: not known) and the sizes of those before it,
    // for the count of bytes read.
    std::vector<std::uint64_t> sizes_;
    std::vector<std::uint64_t> before_;
};

}  // namespace nuvex
