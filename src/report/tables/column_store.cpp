/*
 * Appends one column's rows to another and reserves room in the arrays that the column's type
 * uses, keeping values, text ends and NA mask in step.
 */
#include "report/tables/column_store.h"

namespace nuvex {

void ColumnValues::append(const ColumnValues& part) {
    if (part.type == ColumnType::kNone) {
        // An untyped part is only a count of NA rows, which addNa stores in the form of this
        // column's type, or counts on if it has none.
        for (std::size_t i = 0; i < part.leadingNa; ++i) addNa();
        return;
    }
    typed(part.type);
    switch (type) {
        case ColumnType::kInteger: integers.insert(integers.end(), part.integers.begin(), part.integers.end()); break;
        case ColumnType::kReal: reals.insert(reals.end(), part.reals.begin(), part.reals.end()); break;
        case ColumnType::kText: {
            const std::uint64_t before = text.size();
            text.append(part.text);
            const std::size_t at = ends.size();
            ends.insert(ends.end(), part.ends.begin(), part.ends.end());
            // The ends count from the start of the part's own text: behind 10 bytes already here,
            // ends 3 and 5 become 13 and 15.
            for (std::size_t i = at; i < ends.size(); ++i) ends[i] += before;
            break;
        }
        case ColumnType::kNone: break;
    }
    // Empty for a real part, so this adds nothing there.
    missing.insert(missing.end(), part.missing.begin(), part.missing.end());
}

void ColumnValues::reserve(std::size_t rows) {
    switch (type) {
        case ColumnType::kInteger: integers.reserve(rows); break;
        case ColumnType::kReal: reals.reserve(rows); break;
        case ColumnType::kText: ends.reserve(rows); break;
        case ColumnType::kNone: return;
    }
    if (type != ColumnType::kReal) missing.reserve(rows);
}

}  // namespace nuvex
