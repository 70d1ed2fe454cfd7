// The Python extension: one run of the program's library with its outputs
// kept in memory, the arguments read by the command line's own parser so
// that every option means, and every mistake is told, as on the command
// line. The run goes on a thread of its own with the interpreter's lock let
// go; the caller's thread waits for it, looking for Ctrl-C every few tens of
// milliseconds, and on Ctrl-C the outputs refuse further text, which stops
// the run at its next block and leaves nothing behind.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <htslib/hts_log.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "driver/command_line.h"
#include "driver/messages.h"
#include "driver/output_rows.h"
#include "driver/run_job.h"
#include "driver/run_plan.h"
#include "python/array_input.h"
#include "report/tables/pairwise_table.h"
#include "report/tables/population_table.h"
#include "report/tables/site_table.h"
#include "report/tables/summary_table.h"

namespace py = pybind11;

namespace nuvex {

namespace {

// An output's text held in memory; once the run is abandoned every write
// fails, the pipeline's signal to stop.
class MemoryText : public TextOutput {
public:
    explicit MemoryText(const std::atomic<bool>& abandoned) : abandoned_(abandoned) {}
    bool write(std::string_view text) override {
        if (abandoned_.load(std::memory_order_relaxed)) return false;
        text_.append(text);
        return true;
    }
    std::string& text() { return text_; }

private:
    const std::atomic<bool>& abandoned_;
    std::string text_;
};

// The outputs by the names a result gives them.
struct NamedOutput {
    const char* name;
    const OutputRow* row;
};
const NamedOutput kNamedOutputs[] = {{"report", &kReportOutput},
                                     {"pops", &kPopulationTableOutput},
                                     {"sites", &kSiteTableOutput},
                                     {"summary", &kSummaryOutput},
                                     {"pairwise", &kPairwiseOutput}};

const OutputRow* rowNamed(const std::string& name) {
    for (const NamedOutput& output : kNamedOutputs) {
        if (name == output.name) return output.row;
    }
    throw py::value_error("unknown output '" + name + "': the outputs are report, pops, sites, summary and pairwise");
}

const char* nameOf(const OutputRow* row) {
    for (const NamedOutput& output : kNamedOutputs) {
        if (row == output.row) return output.name;
    }
    return nullptr;
}

// The words of a command line that gives nothing to run: its usage error,
// or the text of --help or --version.
std::string notRun(const CommandLine& parsed) {
    std::string message = parsed.usage.empty() ? parsed.out : parsed.usage;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return message;
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void raisePlanError(const PlanError& error) {
    switch (error.failure) {
        case PlanFailure::kInputNotFound: {
            // FileNotFoundError(errno, text, filename), as open() raises it.
            py::object e = py::reinterpret_borrow<py::object>(PyExc_FileNotFoundError)(
                ENOENT, "The file " + error.name + " was not found", error.name);
            PyErr_SetObject(PyExc_FileNotFoundError, e.ptr());
            throw py::error_already_set();
        }
        case PlanFailure::kInputUnreadable:
            raise(error.code == EACCES ? PyExc_PermissionError : PyExc_OSError, unopenableText(error.name, error.reason));
        case PlanFailure::kFilesetMember: {
            const std::string prefix = error.name.substr(0, error.name.size() - 4);
            raise(PyExc_ValueError, "The file " + error.name + " is a PLINK " + error.reason +
                                        ", read only with its fileset: give the .bed file or the fileset's prefix (" + prefix +
                                        ".bed or " + prefix + ")");
        }
        default: raise(PyExc_ValueError, error.reason);
    }
}

[[noreturn]] void raiseJobFailure(const JobOutcome& outcome, const RunPlan& plan) {
    switch (outcome.failure) {
        case JobFailure::kInput:
            if (outcome.inputError->usage)
                raise(PyExc_ValueError, usageErrorText(fileNames(plan.request), *outcome.inputError));
            raise(outcome.inputError->kind == InputErrorKind::kUnreadable ? PyExc_OSError : PyExc_ValueError,
                  inputErrorText(fileNames(plan.request), *outcome.inputError));
        case JobFailure::kInputUnreadable:
            raise(outcome.code == ENOENT   ? PyExc_FileNotFoundError
                  : outcome.code == EACCES ? PyExc_PermissionError
                                           : PyExc_OSError,
                  unopenableText(outcome.name, outcome.reason));
        case JobFailure::kOutOfMemory: raise(PyExc_MemoryError, outOfMemoryText(fileNames(plan.request)));
        default: raise(PyExc_RuntimeError, writeFailedText("output", outcome.name, outcome.reason));
    }
}

// A vector's values as a numpy array that owns them: no copy.
template <typename T>
py::array ownedArray(std::vector<T>&& values, const char* dtype = nullptr) {
    auto* held = new std::vector<T>(std::move(values));
    const py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    const auto n = static_cast<py::ssize_t>(held->size());
    if (dtype != nullptr) return py::array(py::dtype(dtype), {n}, {static_cast<py::ssize_t>(sizeof(T))}, held->data(), owner);
    return py::array_t<T>({n}, {static_cast<py::ssize_t>(sizeof(T))}, held->data(), owner);
}

// A text column's distinct values, in the order they first come, and
// each row's among them (kNoValue where NA). Found without the
// interpreter's lock, so that only the distinct values become objects: a
// site's labels repeat on each of its populations' rows, and so do the
// genotypes and allele frequencies of rows with the same counts.
struct DistinctText {
    static constexpr std::uint32_t kNoValue = 0xffffffff;
    std::vector<std::uint32_t> row;
    std::vector<std::string_view> values;
};

// FNV-1a, enough to spread the short fields of a table.
std::uint64_t textHash(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h ^ (h >> 29);
}

// `known`: the values first, in their order, whether rows hold them or not.
DistinctText distinctText(const std::vector<ColumnSet>& blocks, std::size_t k, const std::vector<std::string>& known) {
    DistinctText d;
    std::size_t rows = 0;
    for (const ColumnSet& block : blocks) rows += block.columns[k].rows();
    d.row.reserve(rows);
    // Open addressing, each slot a value's number + 1 (0: empty); grown at
    // half full.
    std::vector<std::uint32_t> slots(1024, 0);
    std::size_t mask = slots.size() - 1;
    const auto find = [&](std::string_view f) {
        std::size_t at = textHash(f) & mask;
        while (slots[at] != 0 && d.values[slots[at] - 1] != f) at = (at + 1) & mask;
        return at;
    };
    // The value's number, a new one the first time.
    const auto number = [&](std::string_view f) {
        const std::size_t at = find(f);
        if (slots[at] != 0) return slots[at] - 1;
        d.values.push_back(f);
        slots[at] = static_cast<std::uint32_t>(d.values.size());
        if (2 * d.values.size() > slots.size()) {
            slots.assign(2 * slots.size(), 0);
            mask = slots.size() - 1;
            for (std::size_t v = 0; v < d.values.size(); ++v) slots[find(d.values[v])] = static_cast<std::uint32_t>(v + 1);
        }
        return static_cast<std::uint32_t>(d.values.size() - 1);
    };
    for (const std::string& value : known) number(value);
    std::string_view last;
    std::uint32_t lastNumber = DistinctText::kNoValue;
    for (const ColumnSet& block : blocks) {
        const ColumnValues& c = block.columns[k];
        const std::size_t n = c.rows();
        if (c.type == ColumnType::kNone) {
            d.row.insert(d.row.end(), n, DistinctText::kNoValue);
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (c.missing[i] != 0) {
                d.row.push_back(DistinctText::kNoValue);
                continue;
            }
            const std::string_view f = c.textAt(i);
            if (lastNumber == DistinctText::kNoValue || f != last) {
                lastNumber = number(f);
                last = f;
            }
            d.row.push_back(lastNumber);
        }
    }
    return d;
}

// A str of `text`: the tables' text is ASCII but for the input's own
// names, which are read as UTF-8. A byte that is not UTF-8 (a label of an
// old Latin-1 map, say) is kept as its escape, \xe9, so that two names
// that differ only there stay two names, as they are two populations.
py::object strOf(std::string_view text) {
    bool ascii = true;
    for (const char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    PyObject* made = nullptr;
    if (ascii) {
        made = PyUnicode_New(static_cast<py::ssize_t>(text.size()), 127);
        if (made != nullptr) std::memcpy(PyUnicode_DATA(made), text.data(), text.size());
    } else {
        made = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "backslashreplace");
    }
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

// The rows as str objects in an array of objects (which pandas takes as it
// is), NaN where NA, as read_table gives them; one object for each
// distinct value.
py::array textObjects(const DistinctText& d) {
    std::vector<py::object> values;
    values.reserve(d.values.size());
    for (const std::string_view value : d.values) values.push_back(strOf(value));
    const py::float_ nan(std::numeric_limits<double>::quiet_NaN());
    py::array strings(py::dtype("object"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(d.row.size())});
    auto** data = static_cast<PyObject**>(strings.mutable_data());
    for (std::size_t i = 0; i < d.row.size(); ++i) {
        PyObject* const value = d.row[i] == DistinctText::kNoValue ? nan.ptr() : values[d.row[i]].ptr();
        Py_INCREF(value);
        Py_XDECREF(data[i]);
        data[i] = value;
    }
    return strings;
}

// The rows as the codes of categories (-1 where NA) and the categories.
py::tuple textCategories(DistinctText&& d) {
    std::vector<std::int32_t> codes(d.row.size());
    for (std::size_t i = 0; i < d.row.size(); ++i) {
        codes[i] = d.row[i] == DistinctText::kNoValue ? -1 : static_cast<std::int32_t>(d.row[i]);
    }
    py::list names;
    for (const std::string_view name : d.values) names.append(strOf(name));
    return py::make_tuple(ownedArray(std::move(codes)), names);
}

// A table kept by column made ready for Python: each column joined, or
// its text's distinct values found.
struct PreparedTable {
    KeptColumns* table = nullptr;
    std::vector<ColumnType> types;
    std::vector<ColumnValues> values;
    std::vector<DistinctText> distinct;
};

// Every column of every table at once, on `threads` threads, without the
// interpreter's lock.
void prepareTables(std::vector<PreparedTable>& tables, std::size_t threads) {
    std::vector<std::pair<PreparedTable*, std::size_t>> columns;
    for (PreparedTable& t : tables) {
        if (t.table == nullptr) continue;  // not a table kept by column
        const std::size_t count = t.table->names.size();
        t.types.assign(count, ColumnType::kNone);
        for (const ColumnSet& block : t.table->blocks) {
            for (std::size_t k = 0; k < count; ++k) {
                if (t.types[k] == ColumnType::kNone) t.types[k] = block.columns[k].type;
            }
        }
        t.values.resize(count);
        t.distinct.resize(count);
        for (std::size_t k = 0; k < count; ++k) columns.emplace_back(&t, k);
    }
    oneapi::tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        oneapi::tbb::parallel_for(std::size_t{0}, columns.size(), [&](std::size_t i) {
            PreparedTable& t = *columns[i].first;
            const std::size_t k = columns[i].second;
            if (t.types[k] == ColumnType::kText) {
                t.distinct[k] = distinctText(t.table->blocks, k, t.table->labels[k]);
            } else {
                t.values[k] = t.table->joined(k);
                // Each block's part let go once joined, so that a table is
                // not held twice.
                for (ColumnSet& block : t.table->blocks) block.columns[k] = ColumnValues{};
            }
        });
    });
}

// A prepared table as (names, columns), each column (kind, values, more):
// "int" an int64 array; "int_na" one and its mask of NA; "real" a float64
// array (NaN for NA); "text" an array of str; "category" the codes and the
// categories of a column named in `categorical`.
py::tuple tableOf(PreparedTable& t, const std::vector<std::string>& categorical) {
    KeptColumns& table = *t.table;
    const std::size_t count = table.names.size();
    std::vector<ColumnType>& types = t.types;
    std::vector<ColumnValues>& values = t.values;
    std::vector<DistinctText>& distinct = t.distinct;
    py::list columns;
    const py::none none;
    for (std::size_t k = 0; k < count; ++k) {
        ColumnValues& c = values[k];
        switch (types[k]) {
            case ColumnType::kInteger: {
                bool anyNa = false;
                for (const std::uint8_t m : c.missing) anyNa = anyNa || m != 0;
                if (anyNa) {
                    columns.append(
                        py::make_tuple("int_na", ownedArray(std::move(c.integers)), ownedArray(std::move(c.missing), "bool")));
                } else {
                    columns.append(py::make_tuple("int", ownedArray(std::move(c.integers)), none));
                }
                break;
            }
            case ColumnType::kReal: columns.append(py::make_tuple("real", ownedArray(std::move(c.reals)), none)); break;
            case ColumnType::kNone:
                c.reals.assign(c.leadingNa, std::numeric_limits<double>::quiet_NaN());
                columns.append(py::make_tuple("real", ownedArray(std::move(c.reals)), none));
                break;
            case ColumnType::kText: {
                bool labels = false;
                for (const std::string& name : categorical) labels = labels || name == table.names[k];
                if (labels) {
                    const py::tuple made = textCategories(std::move(distinct[k]));
                    columns.append(py::make_tuple("category", made[0], made[1]));
                } else {
                    columns.append(py::make_tuple("text", textObjects(distinct[k]), none));
                }
                distinct[k] = DistinctText{};
                for (ColumnSet& block : table.blocks) block.columns[k] = ColumnValues{};
                break;
            }
        }
        c = ColumnValues{};
    }
    const py::tuple made = py::make_tuple(table.names, columns);
    table.blocks.clear();
    return made;
}

// Runs `args` (the command line's arguments: the options and the inputs)
// with the outputs named in `outputs` kept in memory; `stdinText` is what
// the input "-" reads. Given `genotypes` (a GenotypeArray), the arguments
// are the options alone and the run reads the array: no file is looked up.
// Returns each output's text and the run's notes.
py::tuple run(const std::vector<std::string>& args, const std::vector<std::string>& outputs, const py::bytes& stdinText,
              const ArrayInput* genotypes, const std::vector<std::string>& categorical) {
    const CommandLine parsed = parseCommandLine(args, genotypes != nullptr ? &kGenotypeArrayFormat : nullptr);
    if (!parsed.request) raise(PyExc_ValueError, notRun(parsed));
    RunRequest request = *parsed.request;
    request.outputs.clear();
    std::vector<const OutputRow*> rows;
    for (const std::string& name : outputs) rows.push_back(rowNamed(name));
    // In the order of the table of outputs, as the program writes them.
    for (const OutputRow* row : outputRows()) {
        for (const OutputRow* wanted : rows) {
            if (wanted == row) {
                request.outputs.push_back({row, row->called});
                break;
            }
        }
    }
    if (request.outputs.empty()) raise(PyExc_ValueError, "no output asked for");
    RunPlan plan = planInputs(std::move(request));
    bool printed = false;
    for (const RequestedOutput& output : plan.request.outputs) {
        printed = printed || output.row->printsExact;
        PlannedOutput planned;
        planned.row = output.row;
        planned.target.name = output.name;
        plan.outputs.push_back(std::move(planned));
    }
    plan.exactTests = plan.request.exactTests && printed;
    if (const PlanError error = checkInputs(plan)) raisePlanError(error);

    std::atomic<bool> abandoned{false};
    std::vector<std::unique_ptr<MemoryText>> texts;
    std::vector<TextOutput*> textPointers;
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        texts.push_back(std::make_unique<MemoryText>(abandoned));
        textPointers.push_back(texts.back().get());
    }
    // The tables kept by column, the report as text.
    PopulationColumnsSink popColumns;
    SiteColumnsSink siteColumns;
    KeptColumns summary;
    KeptColumns pairwise;
    SummaryTableSink summaryColumns(summary, summaryOptions(plan.request, plan.exactTests));
    PairwiseTableSink pairwiseColumns(pairwise, pairwiseOptions(plan.request));
    std::vector<BlockSink*> own(plan.outputs.size(), nullptr);
    std::vector<PreparedTable> prepared(plan.outputs.size());
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        const OutputRow* const row = plan.outputs[i].row;
        if (row == &kPopulationTableOutput) own[i] = &popColumns, prepared[i].table = &popColumns.kept();
        if (row == &kSiteTableOutput) own[i] = &siteColumns, prepared[i].table = &siteColumns.kept();
        if (row == &kSummaryOutput) own[i] = &summaryColumns, prepared[i].table = &summary;
        if (row == &kPairwiseOutput) own[i] = &pairwiseColumns, prepared[i].table = &pairwise;
    }
    std::istringstream in{std::string(stdinText)};
    RunProgress progress;
    JobOutcome outcome;
    bool interrupted = false;
    {
        py::gil_scoped_release unlocked;
        std::packaged_task<JobOutcome()> task([&] {
            JobOutcome ran = genotypes != nullptr ? genotypes->run(plan, textPointers, progress, own)
                                                  : runPlanToTexts(plan, in, textPointers, progress, own);
            // The columns made ready here, still without the lock.
            if (ran.ok() && !abandoned.load(std::memory_order_relaxed)) prepareTables(prepared, plan.threads);
            return ran;
        });
        std::future<JobOutcome> done = task.get_future();
        std::thread worker(std::move(task));
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (interrupted) continue;
            py::gil_scoped_acquire locked;
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;  // the exception stays set until the run has stopped
                abandoned.store(true, std::memory_order_relaxed);
                progress.abandon();
            }
        }
        worker.join();
        outcome = done.get();
    }
    if (interrupted) throw py::error_already_set();
    if (!outcome.ok()) raiseJobFailure(outcome, plan);
    py::dict result;
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        // The tables kept by column, the report as its text.
        const char* const name = nameOf(plan.outputs[i].row);
        if (prepared[i].table != nullptr) {
            result[name] = tableOf(prepared[i], categorical);
        } else {
            result[name] = py::bytes(texts[i]->text());
        }
        texts[i]->text().clear();
        texts[i]->text().shrink_to_fit();
    }
    return py::make_tuple(result, outcome.notes);
}

}  // namespace

}  // namespace nuvex

PYBIND11_MODULE(_nuvex, m) {
    m.doc() = "The Nuvex library's run, its outputs kept in memory";
    // htslib's own lines are caught and told in the program's words.
    hts_set_log_level(HTS_LOG_OFF);
    nuvex::defineArrayInput(m);
    m.def("run", &nuvex::run, py::arg("args"), py::arg("outputs"), py::arg("stdin") = py::bytes(),
          py::arg("genotypes") = nullptr, py::arg("categorical") = std::vector<std::string>{});
}
