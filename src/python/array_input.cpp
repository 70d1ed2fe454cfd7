/*
 * Python hands over a numpy array here, and the constructor checks its shape and integer type,
 * then records a raw pointer, sizes and strides in a view instead of copying the genotypes. Labels
 * and site columns, by contrast, become C++ values that the object owns. Bad input therefore
 * raises ValueError during construction, while the interpreter's lock is held. A later run touches
 * no Python object: it wraps the stored view in a source and passes that to the shared driver.
 */
#include "python/array_input.h"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace nuvex {

namespace {

// The kind picks signed or unsigned and the item size picks the width, so int16 (kind 'i', 2
// bytes) gives kInt16. Floats and booleans have other kinds and are refused, as are byte-swapped
// integers, since the returned type has no way to record byte order.
AlleleIndexType indexType(const py::dtype& dtype) {
    const char kind = dtype.kind();
    if ((kind != 'i' && kind != 'u') || !dtype.attr("isnative").cast<bool>()) {
        throw py::value_error("genotypes must be an array of integer allele indices in the machine's byte order, not " +
                              py::cast<std::string>(py::str(static_cast<const py::handle&>(dtype))));
    }
    const bool sign = kind == 'i';
    switch (dtype.itemsize()) {
        case 1: return sign ? AlleleIndexType::kInt8 : AlleleIndexType::kUInt8;
        case 2: return sign ? AlleleIndexType::kInt16 : AlleleIndexType::kUInt16;
        case 4: return sign ? AlleleIndexType::kInt32 : AlleleIndexType::kUInt32;
        case 8: return sign ? AlleleIndexType::kInt64 : AlleleIndexType::kUInt64;
        default: break;
    }
    throw py::value_error("genotypes of " + std::to_string(dtype.itemsize()) + "-byte integers cannot be read");
}

}  // namespace

ArrayInput::ArrayInput(py::array genotypes, std::vector<std::string> populations, std::optional<std::vector<std::string>> chrom,
                       std::optional<py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>> pos,
                       std::optional<std::vector<std::string>> ref, std::optional<std::vector<std::string>> alt)
    : array_(std::move(genotypes)) {
    // This has to come before the test of the last dimension, because shape(2) itself throws on an
    // array with fewer than three.
    if (array_.ndim() != 3) {
        throw py::value_error("genotypes must have three dimensions (sites x samples x 2), not " +
                              std::to_string(array_.ndim()));
    }
    if (array_.shape(2) != 2) {
        throw py::value_error("genotypes must be diploid (sites x samples x 2): the last dimension is " +
                              std::to_string(array_.shape(2)));
    }
    GenotypeArrayView& view = input_.genotypes;
    view.type = indexType(array_.dtype());
    view.data = static_cast<const std::byte*>(array_.data());
    view.sites = static_cast<std::size_t>(array_.shape(0));
    view.samples = static_cast<std::size_t>(array_.shape(1));
    // Numpy strides count bytes, so a sliced or transposed array is described as it stands. A
    // contiguous int16 array of 50 samples has strides 200, 4 and 2.
    for (std::size_t d = 0; d < 3; ++d) view.strides[d] = array_.strides(static_cast<py::ssize_t>(d));
    input_.populations = std::move(populations);
    if (chrom || pos || ref || alt) {
        if (!(chrom && pos && ref && alt)) throw py::value_error("sites needs the columns chrom, pos, ref and alt");
        // The c_style and forcecast flags guarantee contiguous int64 values, which makes this
        // pointer range valid even when the caller passed a slice or another integer type.
        const std::int64_t* at = pos->data();
        input_.sites =
            ArraySites{std::move(*chrom), std::vector<std::int64_t>(at, at + pos->size()), std::move(*ref), std::move(*alt)};
    }
    // Told now, while the caller waits on its own thread, rather than from
    // the run.
    if (std::string problem = arrayInputProblem(input_); !problem.empty()) throw py::value_error(problem);
}

JobOutcome ArrayInput::run(const RunPlan& plan, const std::vector<TextOutput*>& texts, RunProgress& progress,
                           const std::vector<BlockSink*>& own) const {
    ArraySource source(input_);
    return runSourceToTexts(plan, source, kGenotypeArrayFormat, texts, progress, own);
}

void defineArrayInput(py::module_& module) {
    py::class_<ArrayInput>(module, "GenotypeArray",
                           "An array of allele indices (sites x samples x 2) with a population label per sample, "
                           "read in place by run()")
        .def(py::init<py::array, std::vector<std::string>, std::optional<std::vector<std::string>>,
                      std::optional<py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>>,
                      std::optional<std::vector<std::string>>, std::optional<std::vector<std::string>>>(),
             py::arg("genotypes"), py::arg("populations"), py::arg("chrom") = py::none(), py::arg("pos") = py::none(),
             py::arg("ref") = py::none(), py::arg("alt") = py::none());
}

}  // namespace nuvex
