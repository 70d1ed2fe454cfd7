#pragma once
// A numpy array of allele indices handed to the run as its input, read in
// place: the object keeps the array alive (and so its buffer) for as long
// as a run may read it, and the run's threads read the buffer without the
// interpreter's lock.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "core/run_progress.h"
#include "driver/run_job.h"
#include "format/text_output.h"
#include "input/array/array_source.h"

namespace nuvex {

class ArrayInput {
public:
    // `genotypes`: sites x samples x 2, of an integer type in the machine's
    // byte order; the table of sites, when given, as four columns.
    ArrayInput(pybind11::array genotypes, std::vector<std::string> populations, std::optional<std::vector<std::string>> chrom,
               std::optional<pybind11::array_t<std::int64_t, pybind11::array::c_style | pybind11::array::forcecast>> pos,
               std::optional<std::vector<std::string>> ref, std::optional<std::vector<std::string>> alt);

    // The plan's outputs from the array; on any thread, without the lock.
    JobOutcome run(const RunPlan& plan, const std::vector<TextOutput*>& texts, RunProgress& progress,
                   const std::vector<BlockSink*>& own = {}) const;

private:
    pybind11::array array_;
    GenotypeArrayInput input_;
};

// The class, as the module's GenotypeArray.
void defineArrayInput(pybind11::module_& module);

}  // namespace nuvex
