// Summaries the bench programs print: medians of rounds and one "name: value" figure a line.
#pragma once

#include <string>
#include <vector>

namespace qm::bench {

// The median of the values (the mean of the middle two for an even count); throws
// std::invalid_argument for an empty list.
double medianOf(std::vector<double> values);

// Prints "name: value" with the given number of decimals on standard output and flushes it,
// so that a script reading the output sees each figure as soon as it is known.
void printFigure(const std::string& name, double value, int decimals = 1);

// value with the given number of decimals, for notes.
std::string withDecimals(double value, int decimals);

// Prints a note for the person running the bench on standard error (never parsed as a figure).
void printNote(const std::string& text);

}  // namespace qm::bench
