#pragma once

namespace nuvex {

// Stored in place of an estimate whose denominator is exactly zero. The report
// tests for it by equality and otherwise prints it as a number.
inline constexpr double kNotEstimable = 9999.0;

}  // namespace nuvex
