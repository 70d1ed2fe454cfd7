#include "report/annotate/annotated_vcf.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include "core/version.h"
#include "format/text_buffer.h"
#include "input/input_error.h"
#include "stats/site_stats.h"

namespace nuvex {

namespace {

struct HeaderDeleter {
    void operator()(bcf_hdr_t* header) const { bcf_hdr_destroy(header); }
};
struct RecordDeleter {
    void operator()(bcf1_t* record) const { bcf_destroy(record); }
};

// A kstring freed on every way out.
struct OwnedText {
    kstring_t text{0, 0, nullptr};
    ~OwnedText() { ks_free(&text); }
    std::string_view view() const { return {text.s != nullptr ? text.s : "", text.l}; }
};

bool isKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// The tags of one population, and of the site, with their headers' words.
struct TagKind {
    const char* key;
    const char* type;
    const char* description;
};

constexpr TagKind kPopulationTags[] = {
    {"HWE", "Float",
     "Hardy-Weinberg exact test p value within the population, over all the record's alleles at once (not each ALT "
     "against the rest)"},
    {"ExcHet", "Float", "One-sided p value of an excess of heterozygotes within the population, over all the record's alleles"},
    {"HWE_MLOG10", "Float", "-log10 of the Hardy-Weinberg exact test p value within the population, kept where p underflows"},
    {"FIS", "Float", "Fis within the population: 1 - observed / expected heterozygosity"},
    {"NS", "Integer", "Individuals of the population with a genotype"},
};
constexpr TagKind kSiteTags[] = {
    {"FST", "Float", "Weir & Cockerham's theta among the populations, over all the record's alleles"},
    {"HWE_MLOG10_COMB", "Float", "-log10 of Fisher's combination of the populations' Hardy-Weinberg exact tests"},
};

void appendFloat(TextBuffer& text, double value) {
    if (!std::isfinite(value)) {
        text.append('.');
        return;
    }
    // A 32-bit float, as a VCF's Float is: the shortest text that reads back as it.
    char* out = text.reserveTail(32);
    const std::to_chars_result done = std::to_chars(out, out + 32, static_cast<float>(value));
    text.commit(done.ptr);
}

void appendFloat(TextBuffer& text, const std::optional<double>& value) { appendFloat(text, value.value_or(std::nan(""))); }

// Where the INFO column of a VCF line lies: after its seventh tab, up to
// the next; npos when the line has fewer than eight columns.
struct InfoColumn {
    std::size_t begin = std::string_view::npos;
    std::size_t end = std::string_view::npos;
};

InfoColumn infoColumn(std::string_view line) {
    std::size_t at = 0;
    for (int tab = 0; tab < 7; ++tab) {
        at = line.find('\t', at);
        if (at == std::string_view::npos) return {};
        ++at;
    }
    std::size_t end = line.find('\t', at);
    return {at, end == std::string_view::npos ? line.size() : end};
}

// A BCF record's VCF line, through htslib: the fixed fields as bcf_read
// takes them from the first 24 bytes of the shared block.
std::string_view bcfLine(const ReadRecord& read, const bcf_hdr_t* header, bcf1_t* record, OwnedText& line) {
    bcf_clear(record);
    std::int32_t fixed[6];
    std::memcpy(fixed, read.bytes.data(), sizeof fixed);
    record->rid = fixed[0];
    record->pos = fixed[1];
    record->rlen = fixed[2];
    std::memcpy(&record->qual, &fixed[3], sizeof record->qual);
    const auto infoAlleles = static_cast<std::uint32_t>(fixed[4]);
    const auto formatSamples = static_cast<std::uint32_t>(fixed[5]);
    record->n_info = infoAlleles & 0xffff;
    record->n_allele = infoAlleles >> 16;
    record->n_sample = formatSamples & 0xffffff;
    record->n_fmt = formatSamples >> 24;
    record->shared.l = 0;
    record->indiv.l = 0;
    if (kputsn(read.bytes.data() + 24, read.shared - 24, &record->shared) < 0 ||
        kputsn(read.bytes.data() + read.shared, read.bytes.size() - read.shared, &record->indiv) < 0) {
        throw std::bad_alloc();
    }
    line.text.l = 0;
    if (vcf_format(header, record, &line.text) < 0) throw std::bad_alloc();
    std::string_view text = line.view();
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

// The first nine tab-separated columns of a VCF line (up to FORMAT), and
// how many it has of them: a fixed array, as this runs for every record.
struct LeadingColumns {
    std::array<std::string_view, 9> column;
    std::size_t size = 0;
};

LeadingColumns leadingColumns(std::string_view line) {
    LeadingColumns columns;
    while (columns.size < columns.column.size()) {
        const std::size_t tab = line.find('\t');
        columns.column[columns.size++] = line.substr(0, tab);
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return columns;
}

// The header's number of an ID (a FILTER's, an INFO or FORMAT key), or -1.
// `key` is room for the name with its closing NUL, as htslib looks it up.
int headerId(const bcf_hdr_t* header, std::string_view name, std::string& key) {
    key.assign(name);
    return bcf_hdr_id2int(header, BCF_DT_ID, key.c_str());
}

bool declares(const bcf_hdr_t* header, int type, std::string_view name, std::string& key) {
    const int id = headerId(header, name, key);
    return id >= 0 && bcf_hdr_idinfo_exists(header, type, id);
}

// A name a record uses that a header does not declare, as a message names
// it: "the contig NAME", "FILTER/NAME", "INFO/NAME" or "FORMAT/NAME".
std::string undeclaredName(int kind, std::string_view name) {
    const std::string shown = printable(name);
    switch (kind) {
        case BCF_HL_CTG: return "the contig " + shown;
        case BCF_HL_FLT: return "FILTER/" + shown;
        case BCF_HL_INFO: return "INFO/" + shown;
        default: return "FORMAT/" + shown;
    }
}

// The names of the line (its contig, its FILTERs, its INFO and FORMAT keys)
// that `header` does not declare, in the line's order; only the first
// unless `all`. htslib adds such a name to the header as it parses the
// line: too late for a header already written.
std::vector<std::string> undeclaredNames(const bcf_hdr_t* header, std::string_view line, std::string& key, bool all) {
    std::vector<std::string> names;
    const LeadingColumns leading = leadingColumns(line);
    if (leading.size < 8) return names;  // htslib refuses the line itself
    const std::array<std::string_view, 9>& columns = leading.column;
    key.assign(columns[0]);
    if (bcf_hdr_name2id(header, key.c_str()) < 0) names.push_back(undeclaredName(BCF_HL_CTG, columns[0]));
    const auto each = [&](std::string_view list, char separator, int kind, bool keyed) {
        if (list == "." || list.empty()) return;
        while (all || names.empty()) {
            const std::size_t end = list.find(separator);
            std::string_view name = list.substr(0, end);
            if (keyed) name = name.substr(0, name.find('='));
            if (!name.empty() && !declares(header, kind, name, key)) names.push_back(undeclaredName(kind, name));
            if (end == std::string_view::npos) return;
            list.remove_prefix(end + 1);
        }
    };
    each(columns[6], ';', BCF_HL_FLT, false);
    each(columns[7], ';', BCF_HL_INFO, true);
    if (leading.size > 8) each(columns[8], ':', BCF_HL_FMT, false);
    return names;
}

// A VCF line as a BCF record's bytes, as bcf_write puts them: the fixed
// fields, then the shared and the individuals' blocks. False when htslib
// refuses the line.
bool appendBcf(std::string_view line, bcf_hdr_t* header, bcf1_t* record, kstring_t& scratch, std::string& packed) {
    scratch.l = 0;
    if (kputsn(line.data(), line.size(), &scratch) < 0) throw std::bad_alloc();
    bcf_clear(record);
    if (vcf_parse(&scratch, header, record) != 0 || record->errcode != 0 || record->pos > INT32_MAX ||
        record->rlen > INT32_MAX) {
        return false;
    }
    std::uint32_t fixed[8];
    fixed[0] = static_cast<std::uint32_t>(record->shared.l + 24);
    fixed[1] = static_cast<std::uint32_t>(record->indiv.l);
    fixed[2] = static_cast<std::uint32_t>(record->rid);
    fixed[3] = static_cast<std::uint32_t>(record->pos);
    fixed[4] = static_cast<std::uint32_t>(record->rlen);
    std::memcpy(&fixed[5], &record->qual, sizeof(float));
    fixed[6] = static_cast<std::uint32_t>(record->n_info) | static_cast<std::uint32_t>(record->n_allele) << 16;
    fixed[7] = static_cast<std::uint32_t>(record->n_fmt) << 24 | static_cast<std::uint32_t>(record->n_sample);
    packed.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
    packed.append(record->shared.s, record->shared.l);
    packed.append(record->indiv.s, record->indiv.l);
    return true;
}

// Whether a contig's name can stand in a ##contig line as it is: the
// characters a VCF allows in one, so that a name cannot end the line's ID
// early (at a comma or '>') and declare another.
bool declarableContig(std::string_view name) {
    if (name.empty() || name.front() == '*' || name.front() == '=') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               std::string_view("!#$%&*+./:;=?@^_|~-").find(c) != std::string_view::npos;
    });
}

// The contigs the inputs' indexes list that `header` does not declare,
// added to it in the indexes' order, each once; a note for each index
// that gave any.
void declareIndexedContigs(bcf_hdr_t* header, const std::vector<IndexedContigs>& indexed, std::vector<std::string>& notes) {
    for (const IndexedContigs& listed : indexed) {
        std::size_t added = 0;
        for (const std::string& name : listed.names) {
            if (!declarableContig(name) || bcf_hdr_name2id(header, name.c_str()) >= 0) continue;
            const std::string line = "##contig=<ID=" + name + ">";
            if (bcf_hdr_append(header, line.c_str()) != 0) throw std::bad_alloc();
            ++added;
        }
        if (added == 0) continue;
        notes.push_back("the annotated BCF's header declares " + std::to_string(added) + (added == 1 ? " contig" : " contigs") +
                        " that the input's header does not, as listed by the index " + listed.index);
    }
}

// Where a record is, for a message: chrom:pos.
std::string whereIs(std::string_view line) {
    const LeadingColumns columns = leadingColumns(line);
    std::string where = printable(columns.column[0]);
    if (columns.size > 1) where.append(":").append(printable(columns.column[1]));
    return where;
}

}  // namespace

std::string infoKeySuffix(const std::string& label) {
    std::string key = label;
    for (char& c : key) {
        if (!isKeyCharacter(c)) c = '_';
    }
    return key;
}

std::vector<std::string> annotationKeys(const std::vector<PopulationInfo>& populations, bool suffixed, std::string& clash) {
    std::vector<std::string> keys;
    std::vector<std::pair<std::string, const std::string*>> suffixes;
    for (const PopulationInfo& population : populations) {
        std::string suffix;
        if (suffixed) suffix.append(1, '_').append(infoKeySuffix(population.label));
        for (const auto& [earlier, label] : suffixes) {
            if (earlier == suffix && clash.empty()) {
                clash = "the populations '" + *label + "' and '" + population.label + "' would both be tagged as INFO/HWE" +
                        suffix + " (a character an INFO key may not hold becomes '_'): rename one in the population map";
            }
        }
        suffixes.emplace_back(suffix, &population.label);
        for (const TagKind& tag : kPopulationTags) keys.push_back(std::string(tag.key).append(suffix));
    }
    for (const TagKind& tag : kSiteTags) keys.push_back(tag.key);
    return keys;
}

AnnotatedVcfSink::AnnotatedVcfSink(TextOutput& out, AnnotateOptions options) : out_(out), options_(std::move(options)) {}

AnnotatedVcfSink::~AnnotatedVcfSink() {
    for (bcf_hdr_t* spare : spare_) bcf_hdr_destroy(spare);
    if (record_ != nullptr) bcf_destroy(record_);
    if (header_ != nullptr) bcf_hdr_destroy(header_);
}

bcf_hdr_t* AnnotatedVcfSink::lendHeader() const {
    {
        const std::lock_guard<std::mutex> lock(spareMutex_);
        if (!spare_.empty()) {
            bcf_hdr_t* header = spare_.back();
            spare_.pop_back();
            return header;
        }
    }
    // The same dictionary as the header written: a BCF header's text
    // carries each name's number.
    bcf_hdr_t* header = bcf_hdr_dup(header_);
    if (header == nullptr) throw std::bad_alloc();
    return header;
}

void AnnotatedVcfSink::giveBack(bcf_hdr_t* header) const {
    const std::lock_guard<std::mutex> lock(spareMutex_);
    spare_.push_back(header);
}

void AnnotatedVcfSink::begin(const RunInfo& info) {
    populations_ = info.populations;
    keys_ = annotationKeys(*populations_, options_.suffixed, refusal_);
    if (!refusal_.empty()) return;
    if (info.variantHeader == nullptr) {
        refusal_ = "the annotated VCF is written only from VCF or BCF inputs";
        return;
    }
    std::unique_ptr<bcf_hdr_t, HeaderDeleter> header(bcf_hdr_dup(info.variantHeader));
    if (!header) throw std::bad_alloc();
    std::vector<bool> declaredByInput;
    for (const std::string& key : keys_) {
        const bool declared = bcf_hdr_get_hrec(header.get(), BCF_HL_INFO, "ID", key.c_str(), nullptr) != nullptr;
        declaredByInput.push_back(declared);
        if (!declared) continue;
        bcf_hdr_remove(header.get(), BCF_HL_INFO, key.c_str());
        notes_.push_back("the input's INFO/" + key + " is replaced in the annotated VCF by nuvex's");
    }
    std::size_t k = 0;
    const auto add = [&](const TagKind& tag, const std::string& whose) {
        const std::string line =
            "##INFO=<ID=" + keys_[k++] + ",Number=1,Type=" + tag.type + ",Description=\"" + tag.description + whose + "\">";
        if (bcf_hdr_append(header.get(), line.c_str()) != 0) throw std::bad_alloc();
    };
    for (const PopulationInfo& population : *populations_) {
        const std::string whose = options_.suffixed ? " (population " + population.label + ")" : std::string();
        for (const TagKind& tag : kPopulationTags) add(tag, whose);
    }
    for (const TagKind& tag : kSiteTags) add(tag, "");
    // A BCF names each record's contig by its number in the header, so the
    // header must declare them all; a VCF keeps the header it was given.
    if (options_.bcf) declareIndexedContigs(header.get(), info.indexedContigs, notes_);
    std::string command;
    for (const char c : options_.command) command += c == '\n' ? ' ' : c;
    const std::string nuvexLine = std::string("##nuvex=<Version=\"") + kProgramVersion + "\",Command=\"" + command + "\">";
    (void)bcf_hdr_append(header.get(), nuvexLine.c_str());
    if (bcf_hdr_sync(header.get()) != 0) throw std::bad_alloc();
    std::string name;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const int id = headerId(header.get(), keys_[i], name);
        if (id < 0) continue;
        if (ours_.size() <= static_cast<std::size_t>(id)) ours_.resize(static_cast<std::size_t>(id) + 1, 0);
        ours_[static_cast<std::size_t>(id)] = declaredByInput[i] ? 2 : 1;
    }
    OwnedText text;
    if (bcf_hdr_format(header.get(), options_.bcf ? 1 : 0, &text.text) != 0) throw std::bad_alloc();
    if (options_.bcf) {
        // BCF 2.2: its magic, the header's length with its closing NUL, the header.
        const auto length = static_cast<std::uint32_t>(text.text.l + 1);
        std::string start("BCF\2\2");
        start.append(reinterpret_cast<const char*>(&length), sizeof length);
        ok_ = out_.write(start) && out_.write(text.view()) && out_.write(std::string_view("\0", 1));
    } else {
        ok_ = out_.write(text.view());
    }
    record_ = bcf_init();
    if (record_ == nullptr) throw std::bad_alloc();
    header_ = header.release();
}

void AnnotatedVcfSink::appendTags(const BlockStats& stats, std::size_t s, TextBuffer& text) const {
    std::size_t k = 0;
    const auto key = [&] {
        text.append(keys_[k++]);
        text.append('=');
    };
    for (std::size_t p = 0; p < stats.nPopulations; ++p) {
        const std::size_t at = s * stats.nPopulations + p;
        const PopSiteStats& st = stats.pop[at];
        const bool genotyped = st.n > 0.0;
        const bool tested = genotyped && !stats.exact.empty();
        const double none = std::nan("");
        if (p != 0) text.append(';');
        key();
        appendFloat(text, tested ? stats.exact[at].pExact : none);
        text.append(';');
        key();
        appendFloat(text, tested ? stats.exact[at].pExcess : none);
        text.append(';');
        key();
        appendFloat(text, tested ? stats.exact[at].mlog10PExact : none);
        text.append(';');
        key();
        appendFloat(text, genotyped ? st.fis : std::optional<double>());
        text.append(';');
        key();
        text.appendInt(static_cast<std::int64_t>(st.n), 0);
    }
    text.append(';');
    key();
    appendFloat(text, stats.components.empty() ? std::optional<double>() : stats.components[s].fst());
    text.append(';');
    key();
    appendFloat(text, stats.combined.empty() ? std::nan("") : stats.combined[s].mlog10P);
}

bool AnnotatedVcfSink::appendTagged(std::string_view line, std::size_t infoBegin, std::size_t infoEnd, std::size_t site,
                                    const BlockStats& stats, TextBuffer& text) const {
    text.append(line.substr(0, infoBegin));
    // The input's own INFO, but for the tags replaced (declared by its
    // header or not: a key given twice would be a broken record).
    std::string_view own = line.substr(infoBegin, infoEnd - infoBegin);
    bool any = false;
    bool undeclaredOurs = false;
    std::string name;
    if (own != ".") {
        while (!own.empty()) {
            const std::size_t semicolon = own.find(';');
            const std::string_view entry = own.substr(0, semicolon);
            own = semicolon == std::string_view::npos ? std::string_view() : own.substr(semicolon + 1);
            if (entry.empty()) continue;
            const int id = headerId(header_, entry.substr(0, entry.find('=')), name);
            if (id >= 0 && static_cast<std::size_t>(id) < ours_.size() && ours_[static_cast<std::size_t>(id)] != 0) {
                undeclaredOurs = undeclaredOurs || ours_[static_cast<std::size_t>(id)] == 1;
                continue;
            }
            if (any) text.append(';');
            text.append(entry);
            any = true;
        }
    }
    if (any) text.append(';');
    appendTags(stats, site, text);
    text.append(line.substr(infoEnd));
    return undeclaredOurs;
}

void AnnotatedVcfSink::format(const AnalysedBlock& block, TextBuffer& text) const {
    const ReadRecords& records = block.sites->records;
    const BlockStats& stats = *block.stats;
    std::unique_ptr<bcf1_t, RecordDeleter> record;
    OwnedText converted;
    if (records.bcf || options_.bcf) {
        record.reset(bcf_init());
        if (!record) throw std::bad_alloc();
    }
    // BCF: each record's line is made in `line`, then parsed into bytes.
    std::unique_ptr<TextBuffer> line;
    const auto giveBackLent = [this](bcf_hdr_t* lent) { giveBack(lent); };
    std::unique_ptr<bcf_hdr_t, decltype(giveBackLent)> header(nullptr, giveBackLent);
    OwnedText scratch;
    std::string packed;
    if (options_.bcf) {
        line = std::make_unique<TextBuffer>(std::size_t{1} << 12);
        header.reset(lendHeader());
    }
    std::string name;
    double minP = 1.0;
    for (std::size_t r = 0; r < records.records.size(); ++r) {
        const ReadRecord& read = records.records[r];
        const std::string_view input = records.bcf ? bcfLine(read, records.header, record.get(), converted) : read.bytes;
        const InfoColumn info = infoColumn(input);
        const bool analysed = read.site != kNotAnalysed && info.begin != std::string_view::npos;
        if (analysed && options_.filter && !passesHwe(stats, read.site, *options_.filter, minP)) continue;
        bool lookAgain = !undeclaredNames(header_, input, name, false).empty();
        if (lookAgain && options_.bcf) {  // a fault: the writing thread says which
            text.mark(2 * r);
            break;
        }
        TextBuffer& out = options_.bcf ? *line : text;
        if (options_.bcf) line->clear();
        if (analysed) {
            lookAgain = appendTagged(input, info.begin, info.end, read.site, stats, out) || lookAgain;
        } else {  // not analysed: as it was read
            out.append(input);
        }
        if (options_.bcf) {
            packed.clear();
            if (!appendBcf(line->text(), header.get(), record.get(), scratch.text, packed)) {
                text.mark(2 * r + 1);
                break;
            }
            text.append(packed);
        } else {
            text.append('\n');
        }
        if (lookAgain) text.mark(2 * r);
    }
}

bool AnnotatedVcfSink::lookAgain(const AnalysedBlock& block, std::size_t item) {
    const ReadRecords& records = block.sites->records;
    const ReadRecord& read = records.records[item / 2];
    OwnedText converted;
    const std::string_view line = records.bcf ? bcfLine(read, records.header, record_, converted) : read.bytes;
    const auto stop = [&](const std::string& what) {
        InputError fault = malformed("has a record at " + whereIs(line) + " " + what, "");
        fault.about = FileRole::ofInput(records.input);
        fault_ = std::move(fault);
        return false;
    };
    std::string name;
    const auto noteOnce = [&](const std::string& what, const std::string& note) {
        if (std::find(noted_.begin(), noted_.end(), what) != noted_.end()) return;
        noted_.push_back(what);
        notes_.push_back(note);
    };
    for (const std::string& what : undeclaredNames(header_, line, name, true)) {
        if (options_.bcf && what.starts_with("the contig ")) {
            return stop("that names " + what +
                        ", which neither the annotated file's header (the first input's) nor an input's index declares, "
                        "and a BCF must declare every contig before its first record: add ##contig lines to the input's "
                        "header (bcftools annotate -h), or compress the input with bgzip and index it (tabix -p vcf) so "
                        "that its index lists the contigs, or write the annotated file as VCF (.vcf or .vcf.gz), which "
                        "keeps the record as it is");
        }
        if (options_.bcf) {
            return stop("that names " + what +
                        ", which the annotated file's header (the first input's) does not declare, and a BCF must "
                        "declare every contig, FILTER and tag before its first record: declare it in the input's header, "
                        "or write the annotated file as VCF (.vcf or .vcf.gz), which keeps the record as it is");
        }
        noteOnce(what, "records name " + what + ", which the annotated VCF's header (the first input's) does not declare (first at " +
                           whereIs(line) + "): they are written as they were read, as a VCF reader takes them");
    }
    if (item % 2 == 1) return stop("that htslib could not make a BCF record of");
    // A tag of ours that the record carries and its header does not declare.
    const InfoColumn info = infoColumn(line);
    std::string_view own = info.begin == std::string_view::npos ? std::string_view() : line.substr(info.begin, info.end - info.begin);
    while (!own.empty()) {
        const std::size_t semicolon = own.find(';');
        const std::string_view key = own.substr(0, std::min(semicolon, own.find('=')));
        own = semicolon == std::string_view::npos ? std::string_view() : own.substr(semicolon + 1);
        const int id = headerId(header_, key, name);
        if (id >= 0 && static_cast<std::size_t>(id) < ours_.size() && ours_[static_cast<std::size_t>(id)] == 1) {
            noteOnce("INFO/" + name, "records carry INFO/" + name + ", which the input's header does not declare (first at " +
                                         whereIs(line) + "): it is replaced in the annotated VCF by nuvex's");
        }
    }
    return true;
}

bool AnnotatedVcfSink::write(const AnalysedBlock& block, const TextBuffer& text) {
    for (const TextMark& mark : text.marks()) {
        if (!lookAgain(block, mark.item)) return false;
    }
    ok_ = ok_ && out_.write(text.text());
    return ok_;
}

}  // namespace nuvex
