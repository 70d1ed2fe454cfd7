#include "driver/run_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "driver/compressed_output.h"
#include "input/input_error.h"
#include "pipeline/pipeline.h"

namespace nuvex {

namespace {

PlanError planFailure(PlanFailure failure, std::string name, std::string reason = {}, int code = 0) {
    return {failure, std::move(name), std::move(reason), code};
}

// An input the system refuses to open, for the reason of `code`.
PlanError unreadable(std::string name, int code) {
    return planFailure(PlanFailure::kInputUnreadable, std::move(name), std::strerror(code), code);
}

// Each file read as planOutputs takes it; one not found cannot be replaced
// and is left out.
void addRead(std::vector<FileRead>& reads, const InputLookup& lookup, const std::string& role) {
    if (!lookup.found()) return;
    reads.push_back({lookup.name, lookup.isStandardInput() ? "the standard input" : role, lookup.isStandardInput(), true,
                     lookup.device, lookup.inode, lookup.mode});
}

bool compressedOutput(const RunRequest& request, const OutputRow& row, const std::string& name) {
    return request.compressGz && row.compressible && namesCompressed(row, name);
}

// The member (".bim", ".fam") of a PLINK fileset `name` names as a file of
// its own, or null.
const char* filesetMember(const std::string& name) {
    for (const char* member : {".bim", ".fam"}) {
        if (name.size() > 4 && name.ends_with(member)) return member;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> outputNames(const RunRequest& request) {
    std::vector<std::string> names;
    for (const RequestedOutput& output : request.outputs) names.push_back(output.name);
    // The indexes after the outputs they index, in the same order.
    for (const RequestedOutput& output : request.outputs) {
        if (request.index && output.row->indexable && compressedOutput(request, *output.row, output.name)) {
            names.push_back(output.name + kIndexSuffix);
        }
    }
    return names;
}

RunPlan planInputs(RunRequest request) {
    RunPlan plan;
    for (const std::string& name : request.inputs) {
        PlannedInput input{inputToOpen(name), {}};
        input.beside = filesReadBeside(name, input.input.named, request.format);
        plan.inputs.push_back(std::move(input));
    }
    // Threads past the cores only cost memory (a stack and buffers each)
    // and time: they are capped there.
    plan.threads = std::min(threadsFor(request.threads), usableCores());
    plan.request = std::move(request);
    return plan;
}

PlanError checkInputs(RunPlan& plan, InputCheck check) {
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        InputToOpen& input = plan.inputs[i].input;
        const std::string& name = input.name();
        // A fileset's .bim or .fam read as a sample file would be told wrong
        // as one; the user meant the fileset.
        if (plan.request.refuseFilesetMembers) {
            if (const char* member = filesetMember(name)) return planFailure(PlanFailure::kFilesetMember, name, member);
        }
        if (check == InputCheck::kNames || input.lookup.isStandardInput() || input.named != nullptr) continue;
        const InputLookup& lookup = input.lookup;
        if (!lookup.found()) {
            if (lookup.error == ENOENT || lookup.error == ENOTDIR) return planFailure(PlanFailure::kInputNotFound, name);
            return unreadable(name, lookup.error);
        }
        if (lookup.directory()) return unreadable(name, EISDIR);
        // A FIFO or a pipe (<(zcat ...)) is only asked: opening it here would
        // take the writer's first bytes, or leave the writer without a reader.
        if (!lookup.regular()) {
            if (::access(name.c_str(), R_OK) != 0) return unreadable(name, errno);
            continue;
        }
        // A regular file is opened once: the first input is held open for
        // its reader; the others, of which a merge may name thousands, are
        // let go until their turn.
        InputFileResult opened = InputFile::open(name);
        if (!opened.file) return planFailure(PlanFailure::kInputUnreadable, name, opened.error, opened.code);
        if (i == 0) input.file = std::move(opened.file);
    }
    return {};
}

PlanError planOutputs(RunPlan& plan) {
    const RunRequest& request = plan.request;
    bool printed = false;
    for (const RequestedOutput& output : request.outputs) printed = printed || output.row->printsExact;
    plan.exactTests = request.exactTests && printed;
    const std::string inputRole = request.inputs.size() > 1 ? "an input file" : "the input file";
    std::vector<FileRead> reads;
    for (const PlannedInput& input : plan.inputs) addRead(reads, input.input.lookup, inputRole);
    for (const PlannedInput& input : plan.inputs) {
        for (const FileBeside& file : input.beside) addRead(reads, lookUpInput(file.name), file.role);
    }
    if (request.popmap) addRead(reads, lookUpInput(*request.popmap), "the population map");
    const OutputPlan checked = planOutputs(reads, outputNames(request));
    if (checked.error.kind == OutputErrorKind::kSameStandardStream) {
        // Both outputs by what they are and how they were named: "-" alone
        // does not say which two.
        const auto named = [&](std::size_t i) {
            if (i >= request.outputs.size())
                return quoted(i < checked.targets.size() ? checked.targets[i].name : checked.error.name);
            const RequestedOutput& output = request.outputs[i];
            return "the " + std::string(output.row->called) + " (" + output.row->option + " " + output.name + ")";
        };
        return planFailure(PlanFailure::kSameStandardStream, checked.error.name,
                           named(checked.error.earlier) + " and " + named(checked.targets.size()) +
                               " cannot both be written to " + checked.error.reason + ": name a file for one of them");
    }
    if (checked.error) return planFailure(PlanFailure::kOutputRefused, checked.error.name, checked.error.reason);
    plan.outputs.clear();
    for (std::size_t i = 0; i < request.outputs.size(); ++i) {
        const RequestedOutput& output = request.outputs[i];
        plan.outputs.push_back({output.row, checked.targets[i], compressedOutput(request, *output.row, output.name), {}, {}});
    }
    for (std::size_t i = request.outputs.size(); i < checked.targets.size(); ++i) {
        PlannedOutput index{nullptr, checked.targets[i], false, {}, {}};
        for (std::size_t t = 0; t < request.outputs.size(); ++t) {
            if (request.outputs[t].name + kIndexSuffix != checked.targets[i].name) continue;
            index.indexes = t;
            plan.outputs[t].index = i;
        }
        plan.outputs.push_back(std::move(index));
    }
    for (PlannedOutput& output : plan.outputs) output.target.sync = request.sync;
    std::vector<const OutputRow*> written;
    bool compressed = false;
    for (const PlannedOutput& output : plan.outputs) {
        if (output.row != nullptr) written.push_back(output.row);
        compressed = compressed || output.compressed;
    }
    plan.notes = unreadOutputOptionNotes(request, written, compressed);
    return {};
}

PlanError planRun(RunRequest request, RunPlan& plan, InputCheck check) {
    plan = planInputs(std::move(request));
    if (PlanError error = planOutputs(plan)) return error;
    return checkInputs(plan, check);
}

}  // namespace nuvex
