#include "driver/command_line.h"

#include <CLI/CLI.hpp>

#include "core/version.h"

namespace nuvex {

namespace {

constexpr const char* kExamples =
    "\nExamples:\n"
    "  nuvex sample.txt -o report.txt -t pops.tsv -s sites.tsv\n"
    "  nuvex calls.vcf.gz --popmap pops.txt -r chr10:1-5000000 -t pops.tsv\n"
    "  zcat big.txt.gz | nuvex - -o report.txt\n";

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    Job job;
    CLI::App app("Departures from Hardy-Weinberg proportions within and among populations of diploids.", "nuvex");
    app.footer(kExamples);
    app.set_version_flag("-V,--version", std::string("nuvex ") + kProgramVersion);
    app.add_option("INPUT", job.input,
                   "Sample file, VCF, bgzipped VCF or BCF, PLINK .bed (or prefix), FASTA or PHYLIP; - reads "
                   "standard input")
        ->required();
    app.add_option("-o,--report", job.report, "Write the fixed-layout report to FILE (- for standard output)");
    app.add_option("-t,--table", job.table, "Write the population table (tab-separated) to FILE");
    app.add_option("-s,--site-table", job.siteTable, "Write the site table (tab-separated) to FILE");
    app.add_option("--title", job.title, "Title line of the report in place of the input's");
    app.add_flag("-q,--quiet", job.quiet, "Say nothing on standard error but errors");
    app.add_flag("--sync", job.sync, "Make each output reach the disk before it replaces the old file (slower)");
    app.add_option("--popmap", job.popmap, "Sample and population, one pair a line (VCF, PLINK, alignments)");
    app.add_flag("--pass-only", job.format.passOnly, "VCF: keep only records whose FILTER is PASS or .");
    app.add_option("-r,--regions", job.format.regions, "VCF: read only chr:beg-end[,...] through the index")
        ->delimiter(',');
    app.add_option("-R,--regions-file", job.format.regionsFile, "VCF: read only the regions listed in FILE");
    app.add_flag("--segregating", job.format.segregating, "Alignments: keep only the columns where some population varies");
    app.add_option("--threads", job.threads, "Threads to use (default: every core this process may use)")
        ->check(CLI::PositiveNumber);
    bool noExact = false;
    app.add_flag("--no-exact", noExact, "Leave the exact tests out of the tables (their columns say NA)");
    app.add_option("--exact-limit", job.exactLimit,
                   "Enumerate the genotype tables of the exact test while they number at most N, else sample them")
        ->capture_default_str();
    app.add_option("--mc-steps", job.mcSteps, "Markov chain steps of the exact test beyond the limit")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--seed", job.seed, "Seed of the Markov chain")->capture_default_str();
    try {
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::CallForHelp&) {
        result.out = app.help();
        return result;
    } catch (const CLI::CallForVersion&) {
        result.out = app.version() + "\n";
        return result;
    } catch (const CLI::ParseError& error) {
        result.err = std::string("nuvex: ") + error.what() + "; see 'nuvex --help'\n";
        result.exitStatus = 2;
        return result;
    }
    job.exactTests = !noExact;
    result.job = std::move(job);
    return result;
}

}  // namespace nuvex
