/*
 * Turns the program's arguments into a RunRequest, or into the text and exit status to end with.
 * The options are first bound by reference to a request and to a ParsedOptions beside it, the
 * words are checked against those same declarations, and then the parser fills both. Last, the
 * whole numbers are read from their texts, the outputs are matched to their rows, and combinations
 * that cannot work are refused. The bound objects must stay where they are until parsing is over,
 * and several checks rely on fields that earlier steps have set.
 */
#include "driver/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/version.h"
#include "driver/compressed_output.h"
#include "driver/option_words.h"
#include "driver/output_rows.h"
#include "input/vcf/regions.h"

namespace nuvex {

namespace {

constexpr const char* kExamples =
    "\nExamples:\n"
    "  nuvex sample.txt -o report.txt -t pops.tsv -s sites.tsv\n"
    "  nuvex calls.vcf.gz --popmap pops.txt -r chr10:1-5000000 -t pops.tsv\n"
    "  zcat big.txt.gz | nuvex - -o report.txt\n"
    "  nuvex calls.bcf --popmap pops.txt --summary - --block 100\n"
    "  nuvex chr1.vcf.gz chr2.vcf.gz --popmap pops.txt -o report.txt\n"
    "  nuvex calls.vcf.gz --popmap pops.txt --hwe 1e-6 --annotate qc.vcf.gz --index --failing failing.txt\n";

// A whole number given to an option, read in full: "--threads abc", "-5" or
// "1e3" are mistakes, said in words with the range the option takes.
struct WholeOption {
    // Also the key by which completeRequest asks the parser whether the option was given, so it
    // must match a declared name exactly.
    const char* name;
    std::string text;
    std::uint64_t least = 0;
    // Where the number goes. It is written only once the text has passed every check, so an option
    // left out or refused keeps the default already there.
    std::uint64_t* value = nullptr;
    // The largest 64-bit value stands for no upper limit of its own, and readWhole then leaves the
    // limit out of its wording.
    std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    bool given = false;
};

// Returns nothing when the number is good and stored, else the words of the usage error.
std::optional<std::string> readWhole(const WholeOption& option) {
    const std::string& text = option.text;
    std::string range =
        option.least == 0 ? "a whole number, 0 or more" : "a whole number, at least " + std::to_string(option.least);
    if (option.most != std::numeric_limits<std::uint64_t>::max()) {
        range = "a whole number from " + std::to_string(option.least) + " to " + std::to_string(option.most);
    }
    // A minus sign followed only by digits is a well-formed number below the range, so it gets the
    // range's message: --threads -5 gives "--threads must be at least 1". A text such as "-5x" is
    // not a number and falls through to the general message.
    const bool negative =
        !text.empty() && text.front() == '-' && text.size() > 1 && text.find_first_not_of("0123456789", 1) == std::string::npos;
    if (negative) {
        if (option.least > 0) return std::string(option.name) + " must be at least " + std::to_string(option.least);
        return std::string(option.name) + " must be 0 or more";
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The conversion stops at the first character that is not a digit, so "1e3" reads 1 and ends
    // at the "e": the end must be the text's own. A number too large for 64 bits still has all its
    // digits consumed, and is let through here to be told as too large rather than as no number.
    if (text.empty() || end != text.data() + text.size() || (error != std::errc{} && error != std::errc::result_out_of_range)) {
        return std::string(option.name) + " takes " + range + ", not '" + text + "'";
    }
    if (error == std::errc::result_out_of_range) {
        return std::string(option.name) + " must be at most " + std::to_string(std::numeric_limits<std::uint64_t>::max());
    }
    if (value < option.least) return std::string(option.name) + " must be at least " + std::to_string(option.least);
    // For example, --level 12 reads as 12, passes the least of 0, and is refused here against the
    // most of 9.
    if (value > option.most) return std::string(option.name) + " must be at most " + std::to_string(option.most);
    *option.value = value;
    return std::nullopt;
}

// The request stays unset, which is how the caller knows there is nothing to run. The bare words
// are kept in usage beside the full line in err.
CommandLine usageError(const std::string& what) {
    CommandLine result;
    result.err = "nuvex: " + what + "; see 'nuvex --help'\n";
    result.usage = what;
    result.exitStatus = 2;
    return result;
}

// What the parser fills beside the request: the inputs, each output's
// name by its row, and the whole numbers' texts, read in full once parsed.
struct ParsedOptions {
    std::vector<std::string> inputs;
    // Entry i belongs to row i of outputRows(). No value means the option was not given, which
    // differs from a given but empty name.
    std::vector<std::optional<std::string>> outputs;
    // Stays 0 when --threads is not given; a given 0 is refused, so the two cannot be confused.
    std::uint64_t threads = 0;
    std::uint64_t level = 0;
    bool noExact = false;
    std::optional<double> hwe;
    // Reached by position in declareOptions and completeRequest, so the order of its entries
    // matters.
    std::vector<WholeOption> whole;
};

// The parser keeps references to request, parsed and check, so all three must outlive the parsing.
// INPUT is declared even when it is not required, so that one named beside a held input is still
// parsed and can be refused by name.
void declareOptions(CLI::App& app, RunRequest& request, ParsedOptions& parsed, bool& check, bool inputNamed) {
    app.footer(kExamples);
    // The positions are used below and in completeRequest: 0 threads, 1 exact-limit, 2 mc-steps, 3
    // seed, 4 bootstrap, 5 block, 6 level. A new entry belongs at the end, or those indices must
    // change with it. The list must also be complete before the options are bound to its texts,
    // since growing it would move them.
    parsed.whole = {
        {"--threads", {}, 1, &parsed.threads},
        {"--exact-limit", {}, 0, &request.exact.exactLimit},
        {"--mc-steps", {}, 1, &request.exact.mcSteps},
        {"--seed", {}, 0, &request.exact.seed},
        // Past these the replicates would not fit in memory, or one block
        // would hold more sites than any input has.
        {"--bootstrap", {}, 0, &request.summary.bootstrap, 1'000'000},
        {"--block", {}, 1, &request.summary.block, std::uint64_t{1} << 40},
        {"--level", {}, 0, &parsed.level, 9},
    };
    app.set_version_flag("-V,--version", std::string("nuvex ") + kProgramVersion);
    app.add_option("INPUT", parsed.inputs,
                   "Sample file, VCF, bgzipped VCF or BCF, PLINK .bed (or prefix), FASTA, PHYLIP or counts file; - "
                   "reads standard input. Several VCF/BCF files, PLINK filesets or counts files are read in turn as "
                   "one input")
        ->required(inputNamed)
        ->type_name("FILE");
    const std::vector<const OutputRow*>& rows = outputRows();
    // Sized before the loop because each option keeps a reference to its element, which a later
    // reallocation would leave dangling.
    parsed.outputs.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        app.add_option(rows[i]->options, parsed.outputs[i], rows[i]->help)->type_name("FILE");
    }
    app.add_option("--title", request.title, "Title line of the report in place of the input's")->type_name("TEXT");
    app.add_flag("-q,--quiet", request.quiet, "Say nothing on standard error but errors");
    app.add_flag("--check", check, "Check the command line and the outputs it names, then exit without reading the inputs");
    app.add_flag("--sync", request.sync, "Make each output reach the disk before it replaces the old file (slower)");
    // Bound to a text, as the other whole numbers are, so that readWhole judges it and words the
    // error instead of the parser.
    app.add_option("--level", parsed.whole[6].text, "Compression level of the outputs named *.gz, 0 to 9 (default: bgzip's)")
        ->type_name("N");
    app.add_flag("--index", request.index, "Write a tabix index (.csi) beside each table named *.gz (VCF and PLINK inputs)");
    app.add_option("--popmap", request.popmap, "Sample and population, one pair a line (VCF, PLINK, alignments)")
        ->type_name("FILE");
    app.add_flag("--popmap-subset", request.popmapSubset,
                 "Accept a population map naming samples the input lacks (a cohort's map for a subset)");
    app.add_flag("--pass-only", request.format.passOnly, "VCF: keep only records whose FILTER is PASS or .");
    // One argument each time, a comma-separated list (as bcftools takes it),
    // so that `-r 10:1-200000 x.vcf.gz` leaves the input to be the input;
    // given again, or with -R, the regions of all are read.
    app.add_option("-r,--regions", request.format.regions,
                   "VCF: read only chr:beg-end[,...] through the index (with -r again or -R: all their regions)")
        ->type_name("REGIONS")
        ->option_text("REGIONS")
        ->allow_extra_args(false)
        ->delimiter(',');
    app.add_option("-R,--regions-file", request.format.regionsFile, "VCF: read only the regions listed in FILE")
        ->type_name("FILE");
    app.add_flag("--segregating", request.format.segregating, "Alignments: keep only the columns where some population varies");
    app.add_option("--threads", parsed.whole[0].text, "Threads to use (default: every core this process may use)")
        ->type_name("N");
    app.add_option("--hwe", parsed.hwe,
                   "The annotated VCF keeps only the records whose exact test is at least P in every population "
                   "tested; --failing lists the others (the tables still describe every site)")
        ->type_name("P");
    app.add_flag("--hwe-midp", request.hweMidp, "--hwe tests the mid-p in place of the exact test's p");
    app.add_flag("--no-exact", parsed.noExact, "Leave the exact tests out of the tables (their columns say NA)");
    // The bound text is empty until the option is given, so the default shown in the help is taken
    // from the request itself.
    app.add_option("--exact-limit", parsed.whole[1].text,
                   "Enumerate the genotype tables of the exact test while they number at most N, else sample them")
        ->type_name("N")
        ->default_str(std::to_string(request.exact.exactLimit));
    app.add_option("--mc-steps", parsed.whole[2].text, "Markov chain steps of the exact test beyond the limit")
        ->type_name("N")
        ->default_str(std::to_string(request.exact.mcSteps));
    app.add_option("--seed", parsed.whole[3].text, "Seed of the Markov chain and of the summary's bootstrap")
        ->type_name("N")
        ->default_str(std::to_string(request.exact.seed));
    app.add_option("--bootstrap", parsed.whole[4].text,
                   "Summary: bootstrap replicates of its intervals (0 leaves them out, and the pairwise table's)")
        ->type_name("B")
        ->default_str(std::to_string(request.summary.bootstrap));
    app.add_option("--block", parsed.whole[5].text,
                   "Summary and pairwise table: consecutive sites resampled together (more for linked sites, e.g. dense SNPs)")
        ->type_name("K")
        ->default_str(std::to_string(request.summary.block));
}

// The options as their words are checked before the parser reads them.
std::vector<OptionWord> optionWords(const CLI::App& app) {
    // Built from the parser's own declarations, so the check of the words follows any option added
    // there.
    std::vector<OptionWord> words;
    for (const CLI::Option* option : app.get_options()) {
        // INPUT has no dashed name to match.
        if (!option->nonpositional()) continue;
        OptionWord word;
        // The parser stores names without their dashes.
        for (const std::string& name : option->get_snames()) word.names.push_back("-" + name);
        for (const std::string& name : option->get_lnames()) word.names.push_back("--" + name);
        // A flag takes no items, so its value is left unset.
        if (option->get_items_expected_max() > 0) word.value = option->get_type_name();
        word.several = option->get_expected_max() > 1;
        words.push_back(std::move(word));
    }
    return words;
}

// The request completed from what was parsed, or the usage error.
std::optional<std::string> completeRequest(const CLI::App& app, RunRequest& request, ParsedOptions& parsed) {
    // The first fault ends the work with the request half filled; parseCommandLine then discards
    // it.
    for (WholeOption& option : parsed.whole) {
        // Asked of the parser and not judged by the text, so that an option given an empty text is
        // refused rather than taken as left out.
        option.given = app.count(option.name) > 0;
        if (!option.given) continue;
        if (std::optional<std::string> error = readWhole(option)) return error;
    }
    if (parsed.whole[6].given) request.level = static_cast<int>(parsed.level);
    // In this order: --level, --bootstrap, --block.
    request.given = {parsed.whole[6].given, parsed.whole[4].given, parsed.whole[5].given};
    // Clamped before the cast, which would otherwise wrap: with a 32-bit unsigned, 4294967296
    // would become 0, the value of an option not given.
    request.threads = static_cast<unsigned>(std::min<std::uint64_t>(parsed.threads, std::numeric_limits<unsigned>::max()));
    // --seed seeds the Markov chain and the summary's bootstrap alike.
    request.summary.seed = request.exact.seed;
    const std::vector<const OutputRow*>& rows = outputRows();
    // The outputs end up in the order of the rows, whatever their order on the command line.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!parsed.outputs[i]) continue;
        if (parsed.outputs[i]->empty()) return std::string(rows[i]->option) + " needs a file name, not ''";
        request.outputs.push_back({rows[i], *parsed.outputs[i]});
    }
    // With no output named, the outputs written by default go to standard output.
    if (request.outputs.empty()) {
        for (const OutputRow* row : rows) {
            if (row->byDefault) request.outputs.push_back({row, "-"});
        }
    }
    for (const std::string& input : parsed.inputs) {
        if (input.empty()) return std::string("INPUT needs a file name, not ''");
    }
    request.inputs = parsed.inputs;
    if (std::optional<std::string> fault = regionListFault(request.format.regions)) return fault;
    request.exactTests = !parsed.noExact;
    // This and the three settings after it are fixed for every command line; no option changes
    // them.
    request.compressGz = true;
    request.progress = true;
    request.refuseFilesetMembers = true;
    request.format.refuseUnclaimed = true;
    // One output is enough, but it must meet all three conditions itself: a row that can be
    // indexed, a row that can be compressed, and a name that asks for compression.
    bool indexable = false;
    for (const RequestedOutput& output : request.outputs) {
        indexable =
            indexable || (output.row->indexable && output.row->compressible && namesCompressed(*output.row, output.name));
    }
    if (request.index && !indexable) {
        return "--index needs a table named *.gz, or an annotated VCF named *.vcf.gz or *.bcf (" + indexableOptions() + ")";
    }
    // An index needs the sites sorted: a reader that can tell stops at once.
    request.format.sortedSites = request.index;
    if (parsed.hwe) {
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // as well.
        if (!(*parsed.hwe >= 0.0 && *parsed.hwe <= 1.0)) return "--hwe takes a p value from 0 to 1";
        // Looks among the requested outputs, so it has to come after they are filled in above.
        if (!request.output(kAnnotatedOutput) && !request.output(kFailingOutput)) {
            return "--hwe filters the annotated VCF (--annotate) or lists the failing sites (--failing): name one";
        }
        if (parsed.noExact) return "--hwe needs the exact tests, which --no-exact leaves out";
        // Set only once its checks have passed; the two checks below read it to learn whether
        // --hwe is in force.
        request.hwe = parsed.hwe;
    }
    if (request.hweMidp && !request.hwe) return "--hwe-midp needs --hwe";
    if (request.output(kFailingOutput) && !request.hwe) return "--failing needs --hwe P, the test the sites fail";
    return std::nullopt;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args, const InputFormat* held) {
    CommandLine result;
    // Declared, like parsed, before the parser that refers to it. Its initial values are also the
    // defaults that the help shows.
    RunRequest request;
    ParsedOptions parsed;
    CLI::App app("Departures from Hardy-Weinberg proportions within and among populations of diploids.", "nuvex");
    declareOptions(app, request, parsed, result.check, held == nullptr);
    // The parser's own words never reach the user: the words are checked
    // first, and what the parser may still refuse is said here.
    if (const std::optional<std::string> fault = optionWordsFault(optionWords(app), args)) return usageError(*fault);
    try {
        // This overload of parse takes the arguments last first, hence the reversed copy: "x.vcf
        // -q" is passed as "-q", "x.vcf".
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::CallForHelp&) {
        // The exit status keeps its initial 0 and the request stays unset, so the caller prints
        // the text and ends successfully.
        result.out = app.help();
        return result;
    } catch (const CLI::CallForVersion&) {
        result.out = app.version() + "\n";
        return result;
    } catch (const CLI::RequiredError&) {
        return usageError("no INPUT is named: give the file to read (- reads standard input)");
    } catch (const CLI::ParseError&) {
        // The handlers above catch types derived from ParseError, so this one has to stay last.
        return usageError("the command line could not be read as options and inputs");
    }
    if (held != nullptr && !parsed.inputs.empty()) {
        return usageError("the input is the " + std::string(held->name) + ", and '" + parsed.inputs.front() +
                          "' would be read beside it: name no INPUT");
    }
    if (const std::optional<std::string> error = completeRequest(app, request, parsed)) return usageError(*error);
    request.held = held;
    request.commandLine = "nuvex";
    for (const std::string& arg : args) {
        // Words holding a blank or one of these shell characters are put in single quotes, and so
        // is an empty one, which would otherwise vanish from the line. The arguments -t and "my
        // pops.tsv" are recorded as: nuvex -t 'my pops.tsv'.
        const bool plain = !arg.empty() && arg.find_first_of(" \t'\"\\$`;&|<>()*?") == std::string::npos;
        request.commandLine += " " + (plain ? arg : "'" + arg + "'");
    }
    // Moved only now, as the parser's references point into the local request until parsing and
    // completion are done.
    result.request = std::move(request);
    return result;
}

}  // namespace nuvex
