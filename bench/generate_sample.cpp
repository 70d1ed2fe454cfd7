// Writes a synthetic sample file of chosen shape to standard output, the same
// bytes for the same arguments on every machine.
//
//   generate_sample POPS INDIVIDUALS SITES [--missing R] [--multi R] [--gap R]
//                   [--crlf] [--seed S]
//
// Each site has two alleles (three with probability --multi, one of them the
// gap with probability --gap); each population draws its own frequencies
// around the site's, genotypes are drawn from them with a little inbreeding,
// and a share --missing of the genotypes is written N.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Genotype symbol of an unordered allele pair (0 a, 1 c, 2 g, 3 t, 4 gap).
constexpr const char* kPairSymbol[5] = {"AMRW1", "MCSY2", "RSGK3", "WYKT4", "1234-"};

int usage() {
    std::fprintf(stderr, "usage: generate_sample POPS INDIVIDUALS SITES [--missing R] [--multi R] [--gap R] [--crlf] [--seed S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const long pops = std::atol(argv[1]);
    const long individuals = std::atol(argv[2]);
    const long sites = std::atol(argv[3]);
    double missing = 0.01, multi = 0.05, gap = 0.02;
    bool crlf = false;
    std::uint64_t seed = 1;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--crlf") {
            crlf = true;
        } else if (i + 1 < argc && arg == "--missing") {
            missing = std::atof(argv[++i]);
        } else if (i + 1 < argc && arg == "--multi") {
            multi = std::atof(argv[++i]);
        } else if (i + 1 < argc && arg == "--gap") {
            gap = std::atof(argv[++i]);
        } else if (i + 1 < argc && arg == "--seed") {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            return usage();
        }
    }
    if (pops < 1 || individuals < 1 || sites < 1) return usage();
    const char* eol = crlf ? "\r\n" : "\n";
    SplitMix rng{seed};

    struct Site {
        int alleles;
        std::array<int, 3> state;
        double p1, p2;  // frequencies of the first two alleles
    };
    std::vector<Site> siteInfo(static_cast<std::size_t>(sites));
    for (Site& s : siteInfo) {
        s.alleles = rng.uniform() < multi ? 3 : 2;
        const int first = static_cast<int>(rng.next() % 4);
        s.state = {first, (first + 1 + static_cast<int>(rng.next() % 3)) % 4, 0};
        s.state[2] = (s.state[1] + 1) % 4 == first ? (s.state[1] + 2) % 4 : (s.state[1] + 1) % 4;
        if (rng.uniform() < gap) s.state[static_cast<std::size_t>(s.alleles - 1)] = 4;
        s.p1 = 0.05 + 0.9 * rng.uniform();
        s.p2 = s.alleles == 3 ? (1 - s.p1) * rng.uniform() : 1 - s.p1;
    }

    std::string out;
    out.reserve(1 << 20);
    auto flush = [&out] {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    };
    out += "Synthetic sample: " + std::to_string(pops) + " populations x " + std::to_string(individuals) +
           " individuals x " + std::to_string(sites) + " sites" + eol;
    out += std::to_string(pops * individuals) + eol + std::to_string(sites) + eol;
    long position = 1000;
    for (long s = 0; s < sites; ++s) {
        position += 1 + static_cast<long>(rng.next() % 2000);
        out += std::to_string(position);
        out += (s % 10 == 9 || s == sites - 1) ? eol : " ";
        if (out.size() > (1 << 20)) flush();
    }
    std::vector<double> q1(static_cast<std::size_t>(sites)), q2(static_cast<std::size_t>(sites));
    for (long p = 0; p < pops; ++p) {
        for (long s = 0; s < sites; ++s) {
            const Site& site = siteInfo[static_cast<std::size_t>(s)];
            const double shift = 0.2 * (rng.uniform() - 0.5);
            double a = site.p1 + shift;
            a = a < 0.01 ? 0.01 : (a > 0.99 ? 0.99 : a);
            q1[static_cast<std::size_t>(s)] = a;
            q2[static_cast<std::size_t>(s)] = site.alleles == 3 ? (1 - a) * (site.p2 / (1 - site.p1)) : 1 - a;
        }
        const std::string label = "Pop" + std::to_string(p + 1);
        for (long i = 0; i < individuals; ++i) {
            out += label;
            out += ' ';
            for (long s = 0; s < sites; ++s) {
                const Site& site = siteInfo[static_cast<std::size_t>(s)];
                if (rng.uniform() < missing) {
                    out += 'N';
                    continue;
                }
                auto draw = [&] {
                    const double u = rng.uniform();
                    const auto k = static_cast<std::size_t>(s);
                    return u < q1[k] ? site.state[0] : (u < q1[k] + q2[k] ? site.state[1] : site.state[2]);
                };
                const int x = draw();
                const int y = rng.uniform() < 0.05 ? x : draw();  // a little inbreeding
                out += kPairSymbol[x][y];
            }
            out += eol;
            if (out.size() > (1 << 20)) flush();
        }
    }
    flush();
    return std::fflush(stdout) == 0 ? 0 : 1;
}
