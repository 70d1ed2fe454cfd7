#include "stats/analysis.h"

#include "format/text_buffer.h"

namespace nuvex {

AnalysisOutcome runAnalysis(GenotypeSource& source, const std::vector<OutputSink*>& outputs,
                            const AnalysisOptions& options) {
    AnalysisOutcome outcome;
    if (auto error = source.open()) {
        outcome.inputError = std::move(error);
        return outcome;
    }
    if (options.opened) options.opened();
    RunInfo info;
    info.title = options.title ? *options.title + "\n" : source.title();
    info.populations = &source.populations();
    info.variants = source.describesVariants();
    info.wholeTally = source.wholeTally();
    info.wholeLabels = source.wholeLabels();

    bool needStats = false;
    for (OutputSink* output : outputs) {
        output->begin(info);
        needStats = needStats || output->needsBlockStats(info);
    }

    SiteBlock block;
    BlockStats stats;
    std::vector<TextBuffer> texts;
    for (std::size_t i = 0; i < outputs.size(); ++i) texts.emplace_back(1 << 12);
    for (;;) {
        std::optional<InputError> error;
        std::unique_ptr<SourceChunk> chunk = source.fetch(error);
        if (!chunk) {
            outcome.inputError = std::move(error);
            if (outcome.inputError) return outcome;
            break;
        }
        if (auto decodeError = source.decode(*chunk, block)) {
            outcome.inputError = std::move(decodeError);
            return outcome;
        }
        if (needStats) computeBlockStats(*block.tally, block.firstInTally, block.count, stats);
        const AnalysedBlock analysed{outcome.nSites, &block, needStats ? &stats : nullptr};
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            texts[i].clear();
            outputs[i]->format(analysed, texts[i]);
            if (!outputs[i]->write(analysed, texts[i])) {
                outcome.failedOutput = i;
                return outcome;
            }
        }
        outcome.nSites += block.count;
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!outputs[i]->finish()) {
            outcome.failedOutput = i;
            return outcome;
        }
    }
    return outcome;
}

}  // namespace nuvex
