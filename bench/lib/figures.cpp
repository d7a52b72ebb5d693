/*
 * Reduces the rounds' values to a median and writes numbers and notes as text, figures to standard
 * output and notes to standard error.
 */
#include "figures.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace qm::bench {

// Sorts its own copy, so the caller's order stays. The values 4, 1, 3, 2 have middle 2 and give (2
// + 3) / 2 = 2.5.
double medianOf(std::vector<double> values) {
    if (values.empty()) {
        throw std::invalid_argument("the median of no rounds is undefined");
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void printFigure(const std::string& name, double value, int decimals) {
    std::printf("%s: %.*f\n", name.c_str(), decimals, value);
    std::fflush(stdout);
}

std::string withDecimals(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void printNote(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace qm::bench
