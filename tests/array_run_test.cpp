// A run over a genotype array, as the Python package makes it: every
// table the same, byte for byte, as the run over the array written as VCF,
// on one thread or several, and a fault in a late block the one told.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "driver/command_line.h"
#include "driver/messages.h"
#include "driver/output_rows.h"
#include "driver/run_job.h"
#include "input/array/array_source.h"
#include "test_support.h"

namespace nuvex {
namespace {

const std::vector<const OutputRow*> kTables = {&kPopulationTableOutput, &kSiteTableOutput, &kSummaryOutput, &kPairwiseOutput};

// The plan of `args` (options, then the input, or the options alone for
// an input `held` in memory) with the four tables kept in memory.
RunPlan tablesPlan(std::vector<std::string> args, const InputFormat* held = nullptr) {
    const CommandLine parsed = parseCommandLine(args, held);
    EXPECT_TRUE(parsed.request) << parsed.err;
    RunRequest request = parsed.request.value_or(RunRequest{});
    request.outputs.clear();
    for (const OutputRow* row : kTables) request.outputs.push_back({row, row->called});
    RunPlan plan = planInputs(std::move(request));
    for (const RequestedOutput& output : plan.request.outputs) {
        PlannedOutput planned;
        planned.row = output.row;
        planned.target.name = output.name;
        plan.outputs.push_back(std::move(planned));
    }
    plan.exactTests = plan.request.exactTests;
    return plan;
}

struct Tables {
    std::vector<std::string> texts;
    JobOutcome outcome;
};

Tables runTables(RunPlan& plan, GenotypeSource* source) {
    std::vector<std::ostringstream> streams(kTables.size());
    std::vector<std::unique_ptr<StreamTextOutput>> outputs;
    std::vector<TextOutput*> texts;
    for (std::ostringstream& stream : streams) {
        outputs.push_back(std::make_unique<StreamTextOutput>(stream));
        texts.push_back(outputs.back().get());
    }
    RunProgress progress;
    std::istringstream none;
    Tables tables;
    tables.outcome = source != nullptr ? runSourceToTexts(plan, *source, kGenotypeArrayFormat, texts, progress)
                                       : runPlanToTexts(plan, none, texts, progress);
    for (const std::ostringstream& stream : streams) tables.texts.push_back(stream.str());
    return tables;
}

// Sites x 30 samples of three populations, of two to four alleles and
// some calls missing, drawn from a fixed sequence.
struct Panel {
    std::vector<std::int8_t> indices;
    std::vector<std::string> labels;
    ArraySites sites;
    std::string vcf;
    std::string popmap;
};

Panel panelOf(std::size_t nSites) {
    constexpr std::size_t kSamples = 30;
    Panel panel;
    std::uint64_t state = 12345;
    const auto next = [&](std::uint64_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % n;
    };
    panel.vcf =
        "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (std::size_t k = 0; k < kSamples; ++k) {
        panel.labels.push_back(std::string("pop") + static_cast<char>('A' + k % 3));
        std::string sample(1, 's');
        sample += std::to_string(k);
        panel.vcf.append("\t").append(sample);
        panel.popmap.append(sample).append("\t").append(panel.labels.back()).append("\n");
    }
    panel.vcf += "\n";
    const std::vector<std::string> alts = {"G", "C,T", "T,G,C", "GA"};
    for (std::size_t s = 0; s < nSites; ++s) {
        const std::string& alt = alts[next(alts.size())];
        const std::size_t alleles = 2 + static_cast<std::size_t>(std::count(alt.begin(), alt.end(), ','));
        panel.sites.chrom.push_back(s < nSites / 2 ? "chr1" : "chr2");
        panel.sites.pos.push_back(static_cast<std::int64_t>(10 * s + 1));
        panel.sites.ref.push_back("A");
        panel.sites.alt.push_back(alt);
        panel.vcf +=
            panel.sites.chrom.back() + "\t" + std::to_string(panel.sites.pos.back()) + "\t.\tA\t" + alt + "\t.\t.\t.\tGT";
        for (std::size_t k = 0; k < 2 * kSamples; ++k) {
            // Mostly the REF and the first ALT, so that most sites are tested.
            const std::size_t draw = next(20);
            const int index = draw == 0 ? -1 : draw < 12 ? 0 : draw < 18 ? 1 : static_cast<int>(next(alleles));
            panel.indices.push_back(static_cast<std::int8_t>(index));
            panel.vcf += k % 2 == 0 ? '\t' : '/';
            if (index < 0) {
                panel.vcf += '.';
            } else {
                panel.vcf += std::to_string(index);
            }
        }
        panel.vcf += "\n";
    }
    return panel;
}

GenotypeArrayInput inputOf(const Panel& panel) {
    const std::size_t nSamples = panel.labels.size();
    const GenotypeArrayView view{reinterpret_cast<const std::byte*>(panel.indices.data()),
                                 AlleleIndexType::kInt8,
                                 panel.indices.size() / (2 * nSamples),
                                 nSamples,
                                 {static_cast<std::ptrdiff_t>(2 * nSamples), 2, 1}};
    return {view, panel.labels, panel.sites};
}

TEST(ArrayRun, TablesAreThoseOfItsVcfOnAnyThreads) {
    const testing::TempDir dir;
    const Panel panel = panelOf(3000);
    testing::writeFile(dir.file("panel.vcf"), panel.vcf);
    testing::writeFile(dir.file("panel.popmap"), panel.popmap);
    RunPlan vcfPlan = tablesPlan({"--threads", "3", "--popmap", dir.file("panel.popmap"), "--", dir.file("panel.vcf")});
    const Tables vcf = runTables(vcfPlan, nullptr);
    ASSERT_TRUE(vcf.outcome.ok());
    const GenotypeArrayInput input = inputOf(panel);
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        RunPlan plan = tablesPlan({"--threads", threads}, &kGenotypeArrayFormat);
        ArraySource source(input);
        const Tables array = runTables(plan, &source);
        ASSERT_TRUE(array.outcome.ok());
        for (std::size_t t = 0; t < kTables.size(); ++t) EXPECT_EQ(array.texts[t], vcf.texts[t]) << kTables[t]->called;
        // Most sites are tested, so that the exact tests' place in the
        // tables is compared too.
        EXPECT_GT(std::count(array.texts[1].begin(), array.texts[1].end(), '\n'), 2900);
    }
}

// The array is the request's input itself: the options alone are parsed,
// no name stands for it to be looked up, and messages call it by what it is.
TEST(ArrayRun, TheRequestHoldsTheArrayAndNamesNoFile) {
    const CommandLine parsed = parseCommandLine({"--threads", "2", "--seed", "7"}, &kGenotypeArrayFormat);
    ASSERT_TRUE(parsed.request) << parsed.err;
    EXPECT_EQ(parsed.request->held, &kGenotypeArrayFormat);
    EXPECT_TRUE(parsed.request->inputs.empty());
    EXPECT_EQ(parsed.request->exact.seed, 7u);
    const RunPlan plan = planInputs(*parsed.request);
    EXPECT_TRUE(plan.inputs.empty());
    const FileNames names = fileNames(plan.request);
    EXPECT_TRUE(names.held);
    EXPECT_EQ(names.inputs, std::vector<std::string>{"genotype array"});

    // A file named beside the array would be read by no one: refused.
    const CommandLine named = parseCommandLine({"--threads", "2", "--", "genotypes"}, &kGenotypeArrayFormat);
    EXPECT_FALSE(named.request);
    EXPECT_EQ(named.exitStatus, 2);
    EXPECT_EQ(named.usage, "the input is the genotype array, and 'genotypes' would be read beside it: name no INPUT");
    // The program itself still needs its input.
    const CommandLine program = parseCommandLine({"--threads", "2"});
    EXPECT_FALSE(program.request);
    EXPECT_NE(program.usage.find("no INPUT is named"), std::string::npos) << program.usage;
}

TEST(ArrayRun, AFaultIsTheFirstInSiteOrderOnAnyThreads) {
    Panel panel = panelOf(3000);
    const std::size_t nSamples = panel.labels.size();
    panel.indices[(2500 * nSamples + 7) * 2] = 9;
    panel.indices[(2900 * nSamples + 1) * 2 + 1] = -3;
    const GenotypeArrayInput input = inputOf(panel);
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        RunPlan plan = tablesPlan({"--threads", threads}, &kGenotypeArrayFormat);
        ArraySource source(input);
        const Tables array = runTables(plan, &source);
        ASSERT_EQ(array.outcome.failure, JobFailure::kInput);
        ASSERT_TRUE(array.outcome.inputError);
        EXPECT_TRUE(array.outcome.inputError->usage);
        const std::string& message = array.outcome.inputError->message;
        EXPECT_EQ(message.rfind("site 2501 (chr2:25001), sample 8 (at [2500, 7]): allele index 9", 0), 0u) << message;
    }
}

}  // namespace
}  // namespace nuvex
