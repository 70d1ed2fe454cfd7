// Time per call of the Hardy-Weinberg exact tests on synthetic populations:
// two alleles at n = 500 (common and rare minor alleles) and n = 100 000, and
// three- and four-allele sites. Prints one line per case.
//
//   hwe_bench [SECONDS_PER_CASE]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "stats/exact/hwe_exact.h"

namespace {

using nuvex::GenotypeMatrix;

// n individuals drawn at allele frequencies freq with inbreeding f (a share f
// of individuals carries two copies of one drawn allele).
GenotypeMatrix drawPopulation(std::mt19937_64& rng, std::uint64_t n, const std::vector<double>& freq, double f) {
    std::discrete_distribution<int> allele(freq.begin(), freq.end());
    std::bernoulli_distribution inbred(f);
    GenotypeMatrix g{};
    for (std::uint64_t i = 0; i < n; ++i) {
        const int a = allele(rng);
        const int b = inbred(rng) ? a : allele(rng);
        ++g[std::min(a, b)][std::max(a, b)];
    }
    return g;
}

struct Case {
    std::string name;
    std::vector<GenotypeMatrix> populations;
};

void run(const Case& c, double seconds) {
    const nuvex::HweExactOptions options;
    double checksum = 0.0;
    std::uint64_t calls = 0;
    std::uint64_t chain = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0.0;
    while (elapsed < seconds) {
        for (std::size_t i = 0; i < c.populations.size(); ++i) {
            const nuvex::HweExactResult r = nuvex::hweExactTest(c.populations[i], options, i);
            checksum += r.pExact + r.mlog10PExact;
            chain += r.method == nuvex::HweMethod::kMonteCarlo ? 1 : 0;
            ++calls;
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("%-44s %12.1f ns/call  (%llu calls, %.0f%% by chain, checksum %.6g)\n", c.name.c_str(),
                1e9 * elapsed / static_cast<double>(calls), static_cast<unsigned long long>(calls),
                100.0 * static_cast<double>(chain) / static_cast<double>(calls), checksum);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> common(0.05, 0.5);
    std::uniform_real_distribution<double> rare(0.002, 0.05);
    std::uniform_real_distribution<double> inbreeding(0.0, 0.1);

    auto twoAllele = [&](std::string name, std::uint64_t n, std::uniform_real_distribution<double>& freq, std::size_t count) {
        Case c{std::move(name), {}};
        for (std::size_t i = 0; i < count; ++i) {
            const double p = freq(rng);
            c.populations.push_back(drawPopulation(rng, n, {p, 1.0 - p}, inbreeding(rng)));
        }
        return c;
    };
    auto multi = [&](std::string name, std::uint64_t n, const std::vector<double>& freq, std::size_t count) {
        Case c{std::move(name), {}};
        for (std::size_t i = 0; i < count; ++i) c.populations.push_back(drawPopulation(rng, n, freq, inbreeding(rng)));
        return c;
    };

    // Three alleles with a rare third (the gap, often) on a SNP array: the
    // first two split p, 1 - p with p in [0.05, 0.5], the third takes q in
    // [0.002, 0.02] of the copies.
    std::uniform_real_distribution<double> rareThird(0.002, 0.02);
    auto threeRare = [&](std::string name, std::size_t count) {
        Case c{std::move(name), {}};
        for (std::size_t i = 0; i < count; ++i) {
            const double q = rareThird(rng);
            const double p = common(rng);
            c.populations.push_back(drawPopulation(rng, 500, {p * (1 - q), (1 - p) * (1 - q), q}, inbreeding(rng)));
        }
        return c;
    };
    // The mix a SNP-array-like run meets: per 100 population-sites, 95 with
    // two alleles (p in [0.05, 0.5]) and 5 with a rare third allele, n = 500.
    auto snpMix = [&](std::string name, std::size_t count) {
        Case c = threeRare(std::move(name), count / 20);
        std::uniform_real_distribution<double> wide(0.05, 0.5);
        while (c.populations.size() < count) {
            const double p = wide(rng);
            c.populations.push_back(drawPopulation(rng, 500, {p, 1.0 - p}, inbreeding(rng)));
        }
        std::shuffle(c.populations.begin(), c.populations.end(), rng);
        return c;
    };
    // Third alleles of any frequency, as the sample generator draws them:
    // p1 in [0.05, 0.95], p2 a uniform share of the rest, n = 500.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto threeAny = [&](std::string name, std::size_t count) {
        Case c{std::move(name), {}};
        for (std::size_t i = 0; i < count; ++i) {
            const double p1 = 0.05 + 0.9 * unit(rng);
            const double p2 = (1 - p1) * unit(rng);
            c.populations.push_back(drawPopulation(rng, 500, {p1, p2, 1 - p1 - p2}, inbreeding(rng)));
        }
        return c;
    };

    const std::vector<Case> cases = {
        twoAllele("2 alleles, n = 500, p in [0.05, 0.5]", 500, common, 4096),
        twoAllele("2 alleles, n = 500, p in [0.002, 0.05]", 500, rare, 4096),
        twoAllele("2 alleles, n = 100000, p in [0.05, 0.5]", 100'000, common, 64),
        multi("3 alleles, n = 500, 0.90/0.08/0.02", 500, {0.90, 0.08, 0.02}, 64),
        multi("3 alleles, n = 100, 0.6/0.3/0.1", 100, {0.6, 0.3, 0.1}, 64),
        multi("3 alleles, n = 500, 0.6/0.3/0.1", 500, {0.6, 0.3, 0.1}, 16),
        threeRare("3 alleles, n = 500, third in [0.002, 0.02]", 256),
        snpMix("SNP-array mix: 5% rare third allele, n = 500", 4000),
        threeAny("3 alleles, n = 500, any third (generator)", 64),
        multi("4 alleles, n = 50, 0.4/0.3/0.2/0.1", 50, {0.4, 0.3, 0.2, 0.1}, 16),
        multi("4 alleles, n = 500, 0.94/0.03/0.02/0.01", 500, {0.94, 0.03, 0.02, 0.01}, 16),
        multi("4 alleles, n = 500, 0.4/0.3/0.2/0.1 (chain)", 500, {0.4, 0.3, 0.2, 0.1}, 8),
    };
    // A second argument keeps only the cases whose name contains it.
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Case& c : cases) {
        if (c.name.find(only) != std::string::npos) run(c, seconds);
    }
    return 0;
}
