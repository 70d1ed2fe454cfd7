// The Markov chain over the tables with the observed allele counts, for the
// tables too many to enumerate.

#include <algorithm>
#include <cmath>
#include <limits>

#include "stats/exact/tables.h"

namespace nuvex::exact {

namespace {

std::uint64_t splitMix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

// xoshiro256**: small, fast, and good enough for a chain of a few million
// steps. Seeded from (seed, streamKey) only.
struct Xoshiro256 {
    __extension__ using Wide = unsigned __int128;

    std::array<std::uint64_t, 4> s{};

    Xoshiro256(std::uint64_t seed, std::uint64_t streamKey) {
        std::uint64_t x = seed;
        std::uint64_t y = splitMix64(x) ^ streamKey;
        for (auto& w : s) w = splitMix64(y);
    }

    static std::uint64_t rotl(std::uint64_t v, int k) { return (v << k) | (v >> (64 - k)); }

    std::uint64_t next() {
        const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }

    // Uniform on [0, bound), bound >= 1, without modulo bias (multiply-high
    // with rejection of the short last interval).
    std::uint64_t below(std::uint64_t bound) {
        Wide product = Wide{next()} * bound;
        auto lo = static_cast<std::uint64_t>(product);
        if (lo < bound) {
            const std::uint64_t threshold = (0 - bound) % bound;
            while (lo < threshold) {
                product = Wide{next()} * bound;
                lo = static_cast<std::uint64_t>(product);
            }
        }
        return static_cast<std::uint64_t>(product >> 64);
    }
};

// The genotype cells of the k allele states present, each with its count of
// individuals and whether it is heterozygous; cellOf gives the cell of a pair
// of states in either order.
struct ChainTable {
    struct Cell {
        int a;
        int b;
        bool het;
    };
    std::array<Cell, 15> cells{};
    std::array<std::uint64_t, 15> count{};
    std::array<std::array<int, kHweAlleles>, kHweAlleles> cellOf{};
    int nCells = 0;
};

ChainTable chainTableOf(const GenotypeMatrix& g, const ObservedTable& t) {
    ChainTable table;
    for (int x = 0; x < t.k; ++x) {
        for (int y = x; y < t.k; ++y) {
            table.cellOf[x][y] = table.cellOf[y][x] = table.nCells;
            table.cells[table.nCells] = {x, y, x != y};
            table.count[table.nCells] = cellCount(g, t.present[x], t.present[y]);
            ++table.nCells;
        }
    }
    return table;
}

// The cell of an individual drawn at random among `individuals`, counting
// without one of cell `taken`: the number of cumulative counts the draw has
// passed, without a branch on each.
[[gnu::always_inline]] inline int pickCell(Xoshiro256& rng, const std::array<std::uint64_t, 15>& count, int nCells,
                                           std::uint64_t individuals, int taken) {
    const std::uint64_t u = rng.below(individuals);
    std::uint64_t cumulative = 0;
    int cell = 0;
    for (int c = 0; c < nCells - 1; ++c) {
        cumulative += count[c] - (c == taken ? 1 : 0);
        cell += u >= cumulative ? 1 : 0;
    }
    return cell;
}

// pSe by batch means: the chain's states are correlated, so the binomial
// sqrt(p (1 - p) / steps) would understate the error; the spread of the
// means of kBatches consecutive batches does not, once a batch is much
// longer than the chain's memory.
constexpr std::uint64_t kBatches = 100;

// The counted states: at most as probable as the observed table (le), as
// probable (tie), with at most and at least the observed heterozygotes; and
// the share at most as probable in each batch.
struct ChainTallies {
    std::uint64_t steps = 0;
    std::uint64_t batches = 0;
    std::uint64_t le = 0, tie = 0, deficit = 0, excess = 0;
    std::array<double, kBatches> batchMean{};
};

// The p values as the shares of the counted states.
HweExactResult chainPValues(const ChainTallies& tallies) {
    const double total = static_cast<double>(tallies.steps);
    const std::uint64_t le = tallies.le;
    HweExactResult r;
    r.method = HweMethod::kMonteCarlo;
    r.pExact = static_cast<double>(le) / total;
    r.pMidp = (static_cast<double>(le) - 0.5 * static_cast<double>(tallies.tie)) / total;
    r.pDeficit = static_cast<double>(tallies.deficit) / total;
    r.pExcess = static_cast<double>(tallies.excess) / total;
    // No standard error where the batches are not all there (fewer steps
    // than batches), nor where no counted state was at most as probable as
    // the observed table: every batch mean is then 0, and their spread says
    // nothing of how far below 1 / steps the p value lies.
    if (tallies.steps < kBatches || le == 0) {
        r.pSe = std::numeric_limits<double>::quiet_NaN();
    } else {
        double sq = 0.0;
        for (std::uint64_t b = 0; b < tallies.batches; ++b) {
            sq += (tallies.batchMean[b] - r.pExact) * (tallies.batchMean[b] - r.pExact);
        }
        r.pSe = std::sqrt(sq / static_cast<double>(tallies.batches - 1) / static_cast<double>(tallies.batches));
    }
    r.mlog10PExact = std::max(0.0, std::log10(total + 1.0) - std::log10(static_cast<double>(le) + 1.0));
    return r;
}

}  // namespace

// The chain moves on genotype tables with the allele counts fixed: pick two
// distinct individuals at random, one gene copy of each at random, and swap
// the two copies. On the list of 2n gene copies this is a random
// transposition, a symmetric move whose stationary law is uniform over
// arrangements; the law it induces on tables is exactly the conditional
// Hardy-Weinberg law (tables.h), so every move is accepted. Only the counts of the
// four genotypes involved change, so a step costs O(1) whatever n.
// The walk's state lives in this one function: its step is a lambda inlined
// into both loops, the cells' arrays are copied into locals of their own,
// and the tallies go to chainPValues from here. Held in one object, or
// returned by a function of the walk alone, the counts, the weight and the
// generator's state went through memory at every step, for 1% to 10% more
// instructions a step.
HweExactResult monteCarloTest(const GenotypeMatrix& g, const ObservedTable& t, const HweExactOptions& options,
                              std::uint64_t streamKey) {
    const ChainTable table = chainTableOf(g, t);
    const std::array<ChainTable::Cell, 15> cells = table.cells;
    std::array<std::uint64_t, 15> count = table.count;
    const std::array<std::array<int, kHweAlleles>, kHweAlleles> cellOf = table.cellOf;
    const int nCells = table.nCells;
    const std::uint64_t n = t.n;
    const std::uint64_t hObs = t.hObs;
    Xoshiro256 rng(options.seed, streamKey);
    // The weight of the current table over the observed one is
    // exp(lnBase) * rel: rel takes each step's factor, and is folded into
    // lnBase once it leaves [2^-500, 2^500]. A state is compared with the
    // observed table through rel against the bounds exp(ln(1 +- tolerance) -
    // lnBase), so a step costs no logarithm.
    const double lnUpper = std::log1p(kHweTieTolerance);
    const double lnLower = std::log1p(-kHweTieTolerance);
    double lnBase = 0.0;
    double rel = 1.0;
    double relUpper = std::exp(lnUpper);
    double relLower = std::exp(lnLower);
    auto rebase = [&] {
        lnBase += std::log(rel);
        rel = 1.0;
        relUpper = std::exp(lnUpper - lnBase);
        relLower = std::exp(lnLower - lnBase);
    };
    std::uint64_t het = hObs;
    // 2^change for a change of -2 ... 2 heterozygotes.
    constexpr std::array<double, 5> kPowerOf2 = {0.25, 0.5, 1.0, 2.0, 4.0};
    // Inlined into both loops below: a call per step costs as much as the
    // step.
    auto step = [&]() __attribute__((always_inline)) {
        const int c1 = pickCell(rng, count, nCells, n, -1);
        const int c2 = pickCell(rng, count, nCells, n - 1, c1);
        const std::uint64_t bits = rng.next();
        const int x1 = (bits & 1) ? cells[c1].a : cells[c1].b;
        const int y1 = (bits & 1) ? cells[c1].b : cells[c1].a;
        const int x2 = (bits & 2) ? cells[c2].a : cells[c2].b;
        const int y2 = (bits & 2) ? cells[c2].b : cells[c2].a;
        const int d1 = cellOf[x2][y1];
        const int d2 = cellOf[x1][y2];
        // W = 2^H / prod g!: removing one individual from a cell of count c
        // multiplies W by c (and 1/2 if heterozygous), adding one divides by
        // the new count (and doubles if heterozygous). A swap that gives back
        // the same two genotypes comes to a factor of exactly 1.
        const std::uint64_t from1 = count[c1]--;
        const std::uint64_t from2 = count[c2]--;
        const std::uint64_t to1 = ++count[d1];
        const std::uint64_t to2 = ++count[d2];
        const int hetChange = int{cells[d1].het} + int{cells[d2].het} - int{cells[c1].het} - int{cells[c2].het};
        rel *= (static_cast<double>(from1) * static_cast<double>(from2)) /
               (static_cast<double>(to1) * static_cast<double>(to2)) * kPowerOf2[hetChange + 2];
        if (rel > 0x1p500 || rel < 0x1p-500) rebase();
        het = static_cast<std::uint64_t>(static_cast<std::int64_t>(het) + hetChange);
    };

    for (std::uint64_t s = 0; s < options.mcBurnIn; ++s) step();
    const std::uint64_t steps = std::max<std::uint64_t>(1, options.mcSteps);
    const std::uint64_t batches = std::min(kBatches, steps);
    std::uint64_t le = 0, tie = 0, deficit = 0, excess = 0;
    std::array<double, kBatches> batchMean{};
    for (std::uint64_t b = 0; b < batches; ++b) {
        const std::uint64_t size = steps / batches + (b < steps % batches ? 1 : 0);
        std::uint64_t batchLe = 0;
        for (std::uint64_t s = 0; s < size; ++s) {
            step();
            const bool atMost = rel <= relUpper;
            batchLe += atMost ? 1 : 0;
            tie += atMost && rel >= relLower ? 1 : 0;
            deficit += het <= hObs ? 1 : 0;
            excess += het >= hObs ? 1 : 0;
        }
        le += batchLe;
        batchMean[b] = static_cast<double>(batchLe) / static_cast<double>(size);
    }
    ChainTallies tallies;
    tallies.batchMean = batchMean;
    tallies.steps = steps;
    tallies.batches = batches;
    tallies.le = le;
    tallies.tie = tie;
    tallies.deficit = deficit;
    tallies.excess = excess;
    return chainPValues(tallies);
}

}  // namespace nuvex::exact
