// Writes a synthetic sample of chosen shape to standard output, the same
// bytes for the same arguments on every machine.
//
//   generate_sample POPS INDIVIDUALS SITES [--missing R] [--multi R] [--gap R]
//                   [--crlf] [--seed S] [--vcf | --fasta] [--popmap FILE]
//
// Each site has two alleles (three with probability --multi, one of them the
// gap with probability --gap); each population draws its own frequencies
// around the site's, genotypes are drawn from them with a little inbreeding,
// and a share --missing of the genotypes is written N.
//
// --vcf writes the same genotypes (the same seed gives the same draws) as VCF
// 4.2 text instead: one contig chr1, each site at the position the sample
// file gives as its label, samples named POPLABEL_INDEX. --fasta writes them
// as a FASTA alignment, one line a sequence, named as in the VCF (its sites
// are labelled 1, 2, ... by their column, not by position). --popmap FILE also
// writes which population each of those samples is in, a tab between them.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kGamma = 0x9e3779b97f4a7c15ULL;

// The state is a counter advanced by kGamma, which lets the VCF writer skip
// over a known number of draws and keep one cursor per individual.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += kGamma);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    void skip(std::uint64_t draws) { state += draws * kGamma; }
};

// Alleles: 0 a, 1 c, 2 g, 3 t, 4 gap.
constexpr int kAlleles = 5;
// Genotype symbol of an unordered allele pair.
constexpr const char* kPairSymbol[kAlleles] = {"AMRW1", "MCSY2", "RSGK3", "WYKT4", "1234-"};
constexpr const char* kVcfAllele[kAlleles] = {"A", "C", "G", "T", "*"};

struct Options {
    long pops = 0, individuals = 0, sites = 0;
    double missing = 0.01, multi = 0.05, gap = 0.02;
    bool crlf = false;
    bool vcf = false;
    bool fasta = false;
    std::string popmap;
    std::uint64_t seed = 1;
};

struct Site {
    int alleles;
    std::array<int, 3> state;
    double p1, p2;  // frequencies of the first two alleles
};

// A population's frequencies of a site's first two alleles.
struct Frequencies {
    double q1, q2;
};

struct Genotype {
    bool missing;
    int x, y;  // alleles, in the order drawn
};

// The whole draw of the sites, before any population.
std::vector<Site> drawSites(SplitMix& rng, const Options& o) {
    std::vector<Site> sites(static_cast<std::size_t>(o.sites));
    for (Site& s : sites) {
        s.alleles = rng.uniform() < o.multi ? 3 : 2;
        const int first = static_cast<int>(rng.next() % 4);
        s.state = {first, (first + 1 + static_cast<int>(rng.next() % 3)) % 4, 0};
        s.state[2] = (s.state[1] + 1) % 4 == first ? (s.state[1] + 2) % 4 : (s.state[1] + 1) % 4;
        if (rng.uniform() < o.gap) s.state[static_cast<std::size_t>(s.alleles - 1)] = 4;
        s.p1 = 0.05 + 0.9 * rng.uniform();
        s.p2 = s.alleles == 3 ? (1 - s.p1) * rng.uniform() : 1 - s.p1;
    }
    return sites;
}

// Site labels: strictly increasing, so that they serve as VCF positions.
std::vector<long> drawPositions(SplitMix& rng, long sites) {
    std::vector<long> positions(static_cast<std::size_t>(sites));
    long position = 1000;
    for (long& p : positions) {
        position += 1 + static_cast<long>(rng.next() % 2000);
        p = position;
    }
    return positions;
}

// One draw per site per population.
Frequencies populationFrequencies(const Site& site, double uniform) {
    const double shift = 0.2 * (uniform - 0.5);
    double a = site.p1 + shift;
    a = a < 0.01 ? 0.01 : (a > 0.99 ? 0.99 : a);
    return {a, site.alleles == 3 ? (1 - a) * (site.p2 / (1 - site.p1)) : 1 - a};
}

// The number of draws taken does not depend on the frequencies, which lets
// the VCF writer find where each individual's draws start without them.
Genotype drawGenotype(SplitMix& rng, const Site& site, Frequencies f, double missing) {
    if (rng.uniform() < missing) return {true, 0, 0};
    auto draw = [&] {
        const double u = rng.uniform();
        return u < f.q1 ? site.state[0] : (u < f.q1 + f.q2 ? site.state[1] : site.state[2]);
    };
    const int x = draw();
    const int y = rng.uniform() < 0.05 ? x : draw();  // a little inbreeding
    return {false, x, y};
}

std::string populationLabel(long p) { return "Pop" + std::to_string(p + 1); }
std::string sampleId(long p, long i) { return populationLabel(p) + "_" + std::to_string(i + 1); }

struct Output {
    std::FILE* file;
    std::string buffer;
    void flushIfFull() {
        if (buffer.size() > (1 << 20)) flush();
    }
    void flush() {
        std::fwrite(buffer.data(), 1, buffer.size(), file);
        buffer.clear();
    }
};

void writeSampleFile(SplitMix& rng, const Options& o, const std::vector<Site>& siteInfo, const std::vector<long>& positions,
                     Output& out) {
    const char* eol = o.crlf ? "\r\n" : "\n";
    const long sites = o.sites;
    if (!o.fasta) {
        out.buffer += "Synthetic sample: " + std::to_string(o.pops) + " populations x " + std::to_string(o.individuals) +
                      " individuals x " + std::to_string(sites) + " sites" + eol;
        out.buffer += std::to_string(o.pops * o.individuals) + eol + std::to_string(sites) + eol;
        for (long s = 0; s < sites; ++s) {
            out.buffer += std::to_string(positions[static_cast<std::size_t>(s)]);
            out.buffer += (s % 10 == 9 || s == sites - 1) ? eol : " ";
            out.flushIfFull();
        }
    }
    std::vector<Frequencies> freq(static_cast<std::size_t>(sites));
    for (long p = 0; p < o.pops; ++p) {
        for (long s = 0; s < sites; ++s) {
            const auto k = static_cast<std::size_t>(s);
            freq[k] = populationFrequencies(siteInfo[k], rng.uniform());
        }
        const std::string label = populationLabel(p);
        for (long i = 0; i < o.individuals; ++i) {
            if (o.fasta) {
                out.buffer.append(">").append(sampleId(p, i)).append(eol);
            } else {
                out.buffer += label;
                out.buffer += ' ';
            }
            for (long s = 0; s < sites; ++s) {
                const auto k = static_cast<std::size_t>(s);
                const Genotype g = drawGenotype(rng, siteInfo[k], freq[k], o.missing);
                out.buffer += g.missing ? 'N' : kPairSymbol[g.x][g.y];
            }
            out.buffer += eol;
            out.flushIfFull();
        }
    }
}

// The sample file draws population by population, individual by individual;
// VCF is written site by site. A first pass over the draws, without the
// frequencies, finds where each population's and each individual's draws
// start; the second then keeps one generator per population and per
// individual and advances them a site at a time.
void writeVcf(SplitMix& rng, const Options& o, const std::vector<Site>& siteInfo, const std::vector<long>& positions,
              Output& out) {
    const auto pops = static_cast<std::size_t>(o.pops);
    const auto individuals = static_cast<std::size_t>(o.individuals);
    std::vector<SplitMix> popCursor(pops), indCursor(pops * individuals);
    const Frequencies any{0.5, 0.5};
    for (std::size_t p = 0; p < pops; ++p) {
        popCursor[p] = rng;
        rng.skip(static_cast<std::uint64_t>(o.sites));
        for (std::size_t i = 0; i < individuals; ++i) {
            indCursor[p * individuals + i] = rng;
            for (const Site& site : siteInfo) drawGenotype(rng, site, any, o.missing);
        }
    }

    out.buffer += "##fileformat=VCFv4.2\n";
    out.buffer += "##source=generate_sample " + std::to_string(o.pops) + " " + std::to_string(o.individuals) + " " +
                  std::to_string(o.sites) + " seed " + std::to_string(o.seed) + "\n";
    out.buffer += "##contig=<ID=chr1,length=" + std::to_string(positions.back()) + ">\n";
    out.buffer += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
    out.buffer += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (long p = 0; p < o.pops; ++p) {
        for (long i = 0; i < o.individuals; ++i) {
            out.buffer += '\t';
            out.buffer += sampleId(p, i);
        }
    }
    out.buffer += "\n";

    std::vector<Genotype> row(pops * individuals);
    for (std::size_t s = 0; s < siteInfo.size(); ++s) {
        const Site& site = siteInfo[s];
        std::array<bool, kAlleles> present{};
        for (std::size_t p = 0; p < pops; ++p) {
            const Frequencies f = populationFrequencies(site, popCursor[p].uniform());
            for (std::size_t i = 0; i < individuals; ++i) {
                const std::size_t k = p * individuals + i;
                row[k] = drawGenotype(indCursor[k], site, f, o.missing);
                if (!row[k].missing)
                    present[static_cast<std::size_t>(row[k].x)] = present[static_cast<std::size_t>(row[k].y)] = true;
            }
        }
        // REF is the first allele present in the order a c g t gap; the gap
        // cannot be REF, so a site with no base present gets REF N, which
        // no genotype names.
        std::array<int, kAlleles> index{};
        std::string ref, alt;
        int next = 0;
        if (!present[0] && !present[1] && !present[2] && !present[3]) {
            ref = "N";
            next = 1;
        }
        for (std::size_t a = 0; a < kAlleles; ++a) {
            if (!present[a]) continue;
            index[a] = next++;
            std::string& field = index[a] == 0 ? ref : alt;
            if (!field.empty()) field += ',';
            field += kVcfAllele[a];
        }
        out.buffer += "chr1\t";
        out.buffer += std::to_string(positions[s]);
        out.buffer += "\t.\t";
        out.buffer += ref;
        out.buffer += '\t';
        out.buffer += alt.empty() ? "." : alt;
        out.buffer += "\t.\tPASS\t.\tGT";
        for (const Genotype& g : row) {
            if (g.missing) {
                out.buffer += "\t./.";
                continue;
            }
            int i = index[static_cast<std::size_t>(g.x)], j = index[static_cast<std::size_t>(g.y)];
            if (i > j) std::swap(i, j);
            out.buffer += '\t';
            out.buffer += std::to_string(i);
            out.buffer += '/';
            out.buffer += std::to_string(j);
        }
        out.buffer += '\n';
        out.flushIfFull();
    }
}

bool writePopmap(const Options& o) {
    std::FILE* file = std::fopen(o.popmap.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "generate_sample: cannot create %s\n", o.popmap.c_str());
        return false;
    }
    Output out{file, {}};
    for (long p = 0; p < o.pops; ++p) {
        for (long i = 0; i < o.individuals; ++i) out.buffer += sampleId(p, i) + "\t" + populationLabel(p) + "\n";
        out.flushIfFull();
    }
    out.flush();
    const bool ok = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || !ok) {
        std::fprintf(stderr, "generate_sample: cannot write %s\n", o.popmap.c_str());
        return false;
    }
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: generate_sample POPS INDIVIDUALS SITES [--missing R] [--multi R] [--gap R] [--crlf] "
                 "[--seed S] [--vcf | --fasta] [--popmap FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    Options o;
    o.pops = std::atol(argv[1]);
    o.individuals = std::atol(argv[2]);
    o.sites = std::atol(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--crlf") {
            o.crlf = true;
        } else if (arg == "--vcf") {
            o.vcf = true;
        } else if (arg == "--fasta") {
            o.fasta = true;
        } else if (i + 1 < argc && arg == "--popmap") {
            o.popmap = argv[++i];
        } else if (i + 1 < argc && arg == "--missing") {
            o.missing = std::atof(argv[++i]);
        } else if (i + 1 < argc && arg == "--multi") {
            o.multi = std::atof(argv[++i]);
        } else if (i + 1 < argc && arg == "--gap") {
            o.gap = std::atof(argv[++i]);
        } else if (i + 1 < argc && arg == "--seed") {
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            return usage();
        }
    }
    if (o.pops < 1 || o.individuals < 1 || o.sites < 1 || (o.vcf && o.fasta)) return usage();
    if (!o.popmap.empty() && !writePopmap(o)) return 1;
    SplitMix rng{o.seed};
    const std::vector<Site> siteInfo = drawSites(rng, o);
    const std::vector<long> positions = drawPositions(rng, o.sites);
    Output out{stdout, {}};
    out.buffer.reserve(1 << 21);
    if (o.vcf) {
        writeVcf(rng, o, siteInfo, positions, out);
    } else {
        writeSampleFile(rng, o, siteInfo, positions, out);
    }
    out.flush();
    return std::fflush(stdout) == 0 ? 0 : 1;
}
