#include "input/input_chain.h"

#include <algorithm>

#include "input/tally_basis.h"

namespace nuvex {

namespace {

struct ChainChunk : SourceChunk {
    std::size_t link = 0;
    // Kept while the chunk waits to be decoded; declared first, so that the
    // chunk is freed before the source it came from.
    std::shared_ptr<GenotypeSource> source;
    std::unique_ptr<SourceChunk> inner;
};

std::string locus(const VariantSite& site) { return printable(site.chrom) + ":" + std::to_string(site.pos); }

std::string individualsText(std::size_t n) { return std::to_string(n) + (n == 1 ? " individual" : " individuals"); }

// The notes of an input opened before, then those of its opening after
// that were not said already. An input is looked at, let go and opened
// again for its turn: htslib's notes on its header are heard at the first
// opening, as no other input decompresses then, and the notes on its
// records at the last.
std::vector<std::string> withNotes(std::vector<std::string> before, const std::vector<std::string>& after) {
    const auto said = static_cast<std::ptrdiff_t>(before.size());
    for (const std::string& note : after) {
        if (std::find(before.begin(), before.begin() + said, note) == before.begin() + said) before.push_back(note);
    }
    return before;
}

}  // namespace

ChainedSource::ChainedSource(std::vector<Link> links, std::shared_ptr<void> shared)
    : shared_(std::move(shared)),
      links_(std::move(links)),
      notesLeft_(new std::vector<std::string>[links_.size()]),
      held_(links_.size()),
      extents_(links_.size()),
      bases_(links_.size()),
      sizes_(links_.size()),
      before_(links_.size()) {
    for (std::size_t link = 0; link < links_.size(); ++link) {
        if (links_[link].source) hold(link, std::move(links_[link].source));
    }
}

void ChainedSource::hold(std::size_t link, std::unique_ptr<GenotypeSource> source) {
    std::vector<std::string>* const notes = &notesLeft_[link];
    // The source keeps what the inputs share, so that one whose last chunk
    // outlives the chain still closes on it.
    const auto letGo = [notes, name = links_[link].name, shared = shared_](GenotypeSource* gone) {
        *notes = withNotes(std::move(*notes), gone->namedNotes(name));
        delete gone;
    };
    held_[link] = std::shared_ptr<GenotypeSource>(source.release(), letGo);
}

InputError ChainedSource::fromLink(std::size_t link, InputError error) const {
    if (error.about.ofAnInput()) error.about.input = link;
    return error;
}

// The message completes "The file NAME ": it is not malformed, it does not
// go with the first input.
InputError ChainedSource::disagreement(std::size_t link, const std::string& what) const {
    return InputError{InputErrorKind::kMalformed, "cannot be read as one with " + links_.front().name + ": " + what, "",
                      FileRole::ofInput(link)};
}

std::optional<InputError> ChainedSource::individualsDiffer(std::size_t link) const {
    const GenotypeSource& first = *held_.front();
    const GenotypeSource& other = *held_[link];
    const std::string& firstName = links_.front().name;
    const auto disagree = [&](const std::string& what) { return disagreement(link, what); };
    const std::vector<std::string> names = first.individuals();
    const std::vector<std::string> otherNames = other.individuals();
    const std::size_t common = std::min(names.size(), otherNames.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (names[i] == otherNames[i]) continue;
        return disagree("its sample " + std::to_string(i + 1) + " is " + quoted(otherNames[i]) + " where " + firstName +
                        " has " + quoted(names[i]) + " (the inputs need the same samples in the same order)");
    }
    if (names.size() != otherNames.size()) {
        const bool shorter = otherNames.size() < names.size();
        const std::string& extra = shorter ? names[common] : otherNames[common];
        return disagree("it has " + std::to_string(otherNames.size()) + " samples where " + firstName + " has " +
                        std::to_string(names.size()) + ": sample " + std::to_string(common + 1) + " " + quoted(extra) +
                        " is only in " + (shorter ? firstName : links_[link].name));
    }
    return std::nullopt;
}

std::optional<InputError> ChainedSource::agreesWithFirst(std::size_t link) const {
    if (std::optional<InputError> differ = individualsDiffer(link)) return differ;
    const GenotypeSource& first = *held_.front();
    const GenotypeSource& other = *held_[link];
    const std::string& firstName = links_.front().name;
    const auto disagree = [&](const std::string& what) { return disagreement(link, what); };
    const std::vector<PopulationInfo>& pops = first.populations();
    const std::vector<PopulationInfo>& otherPops = other.populations();
    const auto population = [](const std::vector<PopulationInfo>& list, std::size_t p) {
        if (p >= list.size()) return std::string("none");
        return quoted(list[p].label) + " of " + individualsText(list[p].individuals);
    };
    for (std::size_t p = 0; p < std::max(pops.size(), otherPops.size()); ++p) {
        if (p < pops.size() && p < otherPops.size() && pops[p].label == otherPops[p].label &&
            pops[p].individuals == otherPops[p].individuals) {
            continue;
        }
        return disagree("its population " + std::to_string(p + 1) + " is " + population(otherPops, p) + " where " + firstName +
                        " has " + population(pops, p) +
                        " (the inputs need the same populations, in the same order and of the same sizes)");
    }
    if (first.describesVariants() != other.describesVariants()) {
        return disagree(other.describesVariants() ? "its sites are variants, those of " + firstName + " sample-file sites"
                                                  : "its sites are sample-file sites, those of " + firstName + " variants");
    }
    // Inputs that name their individuals were placed by one map and read
    // with one set of options: only counts files can differ in what decided
    // their counts.
    if (first.individuals().empty()) {
        if (auto differs = basisDifference(bases_.front(), firstName, bases_[link], links_[link].name))
            return disagree(*differs);
    }
    return std::nullopt;
}

std::optional<InputError> ChainedSource::openLink(std::size_t link, bool withThreads) {
    if (!held_[link]) {
        OpenedSource again = links_[link].reopen(withThreads);
        if (again.error) return fromLink(link, std::move(*again.error));
        hold(link, std::move(again.source));
        held_[link]->setProgress(progress(), before_[link]);
    }
    held_[link]->setKeepRecords(keepsRecords());
    if (std::optional<InputError> error = held_[link]->open()) {
        // The map fits the first input: a later one it does not fit lacks a
        // sample, or names one the first has not, and is told so by name.
        if (link > 0 && error->about.kind == FileRole::Kind::kMap) {
            if (std::optional<InputError> differ = individualsDiffer(link)) return differ;
        }
        return fromLink(link, std::move(*error));
    }
    // Each input's basis once (a cohort's placement is digested); of one
    // that names its individuals, the first's stands for all.
    if (link == 0 || held_[link]->individuals().empty()) bases_[link] = held_[link]->basis();
    if (link > 0) return agreesWithFirst(link);
    return std::nullopt;
}

std::optional<InputError> ChainedSource::open() {
    for (std::size_t link = 0; link < links_.size(); ++link) {
        if (std::optional<InputError> error = openLink(link, false)) return error;
        sizes_[link] = held_[link]->inputSize();
        for (IndexedContigs& listed : held_[link]->indexedContigs()) indexed_.push_back(std::move(listed));
        if (link > 0 && links_[link].reopen) held_[link].reset();
    }
    // The first input gets its decompression threads only now that the
    // others have been looked at.
    if (links_.front().reopen) {
        held_.front().reset();
        if (std::optional<InputError> error = openLink(0, true)) return error;
    }
    // The bytes read count on from one input to the next, of all their
    // sizes (not known when one of them is a pipe).
    std::uint64_t total = 0;
    bool sized = true;
    for (std::size_t link = 0; link < links_.size(); ++link) {
        if (held_[link]) held_[link]->setProgress(progress(), total);
        before_[link] = total;
        total += sizes_[link];
        sized = sized && sizes_[link] != 0;
    }
    if (progress() != nullptr) progress()->bytesTotal.store(sized ? total : 0, std::memory_order_relaxed);
    return std::nullopt;
}

TallyBasis ChainedSource::basis() const {
    TallyBasis basis = bases_.front();
    if (held_.front()->individuals().empty()) {
        // Counts files: each records the regions it was written from.
        const auto join = [](std::string& all, const std::string& more) {
            if (more.empty() || ("," + all + ",").find("," + more + ",") != std::string::npos) return;
            all += (all.empty() ? "" : ",") + more;
        };
        for (std::size_t link = 1; link < bases_.size(); ++link) {
            basis.recorded = basis.recorded && bases_[link].recorded;
            join(basis.regions, bases_[link].regions);
            join(basis.regionsFile, bases_[link].regionsFile);
        }
        if (!basis.recorded) {
            basis = TallyBasis{};
            basis.recorded = false;
        }
    }
    return basis;
}

std::unique_ptr<SourceChunk> ChainedSource::fetch(std::optional<InputError>& error) {
    while (current_ < links_.size()) {
        if (!held_[current_] && (error = openLink(current_, true))) return nullptr;
        std::unique_ptr<SourceChunk> inner = held_[current_]->fetch(error);
        if (error) {
            error = fromLink(current_, std::move(*error));
            return nullptr;
        }
        if (inner) {
            auto chunk = std::make_unique<ChainChunk>();
            chunk->link = current_;
            chunk->source = held_[current_];
            chunk->inner = std::move(inner);
            return chunk;
        }
        // The first input's populations are the run's to the end.
        if (current_ > 0) held_[current_].reset();
        ++current_;
    }
    return nullptr;
}

std::optional<InputError> ChainedSource::decode(SourceChunk& chunk, SiteBlock& block) const {
    auto& link = static_cast<ChainChunk&>(chunk);
    if (std::optional<InputError> error = link.source->decode(*link.inner, block)) {
        return fromLink(link.link, std::move(*error));
    }
    block.records.input = link.link;
    return std::nullopt;
}

std::optional<InputError> ChainedSource::inSiteOrder(const SourceChunk& chunk, const SiteBlock& block) {
    const std::size_t link = static_cast<const ChainChunk&>(chunk).link;
    if (block.variants.empty()) return std::nullopt;
    Extent& extent = extents_[link];
    if (!extent.any) extent.first = block.variants.front();
    extent.last = block.variants.back();
    extent.any = true;
    // The input before has been read to its end: its stretches are done.
    if (link != stretchesLink_) {
        for (ContigStretches* contig : reading_) {
            contig->done.emplace(contig->last, Stretch{contig->first, stretchesLink_});
            contig->reading = false;
        }
        reading_.clear();
        stretchesLink_ = link;
    }
    ContigStretches* contig = nullptr;
    const std::string* chrom = nullptr;
    for (const VariantSite& site : block.variants) {
        if (chrom == nullptr || site.chrom != *chrom) {
            chrom = &site.chrom;
            extent.contigs.insert(site.chrom);
            contig = &stretches_[site.chrom];
            if (!contig->reading) {
                contig->reading = true;
                contig->first = contig->last = site.pos;
                reading_.push_back(contig);
            }
        }
        contig->first = std::min(contig->first, site.pos);
        contig->last = std::max(contig->last, site.pos);
        if (contig->done.empty()) continue;
        // The first stretch done that ends at or after this input's first
        // position; the stretches done are disjoint, so it is the leftmost
        // that can share a position with this input's.
        const auto near = contig->done.lower_bound(contig->first);
        if (near == contig->done.end() || near->second.first > contig->last) continue;
        const std::string& before = links_[near->second.link].name;
        const VariantSite stretchFirst{site.chrom, near->second.first, {}, {}, {}};
        const VariantSite shared{site.chrom, std::max(near->second.first, contig->first), {}, {}, {}};
        return InputError{InputErrorKind::kMalformed,
                          "cannot be read as one with " + before + ": its sites on contig " + printable(site.chrom) +
                              " overlap those of " + before + " (" + locus(stretchFirst) + "-" + std::to_string(near->first) +
                              ") from " + locus(shared) +
                              ", so sites there would be counted twice or out of genome order. Shards need regions "
                              "that do not overlap, and files that interleave the sites of a contig need merging "
                              "into one first (VCF or BCF files, e.g. with bcftools concat -a -D)",
                          "", FileRole::ofInput(link)};
    }
    return std::nullopt;
}

std::string ChainedSource::orderNote() const {
    // Contigs come in the order they first appear: an input that starts on
    // one seen before, other than the one the input before it ended on, or
    // on that one at or before where it ended, goes back in the genome.
    std::set<std::string> seen;
    const Extent* before = nullptr;
    std::size_t beforeLink = 0;
    std::string note;
    std::size_t more = 0;
    for (std::size_t link = 0; link < extents_.size(); ++link) {
        const Extent& extent = extents_[link];
        if (!extent.any) continue;
        if (before != nullptr) {
            const bool back = extent.first.chrom == before->last.chrom ? extent.first.pos <= before->last.pos
                                                                       : seen.contains(extent.first.chrom);
            if (back && note.empty()) {
                note = links_[link].name + " starts at " + locus(extent.first) + " before the end of " +
                       links_[beforeLink].name + " (" + locus(before->last) + ")";
            } else if (back) {
                ++more;
            }
        }
        seen.insert(extent.contigs.begin(), extent.contigs.end());
        before = &extent;
        beforeLink = link;
    }
    if (note.empty()) return note;
    if (more > 0) note += ", as " + std::to_string(more) + (more == 1 ? " more input does" : " more inputs do");
    // The bootstrap resamples runs of consecutive sites: in another order
    // the runs, and so the intervals, are not those of one sorted input.
    return note +
           ": the inputs are not in genome order, so the rows and the summary's bootstrap blocks follow the order given "
           "(its intervals then differ from those of one run over the sites in genome order)";
}

std::vector<std::string> ChainedSource::notes() const {
    std::vector<std::string> notes;
    if (std::string order = orderNote(); !order.empty()) notes.push_back(std::move(order));
    for (std::size_t link = 0; link < links_.size(); ++link) {
        const std::vector<std::string> named =
            held_[link] ? withNotes(notesLeft_[link], held_[link]->namedNotes(links_[link].name)) : notesLeft_[link];
        notes.insert(notes.end(), named.begin(), named.end());
    }
    return notes;
}

}  // namespace nuvex
