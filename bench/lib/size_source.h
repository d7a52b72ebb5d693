// Log-uniform sizes from a fixed seed: many near the low end, fewer near the high end, the same
// on every run and machine, so that the benches' trees are identical from run to run.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace qm::bench {

class SizeSource {
public:
    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        const double unit = static_cast<double>(_engine() >> 11) * 0x1.0p-53;
        const double logSpan = std::log(static_cast<double>(high) / static_cast<double>(low));
        return static_cast<std::uint64_t>(static_cast<double>(low) * std::exp(unit * logSpan));
    }

private:
    std::mt19937_64 _engine{20240611};
};

}  // namespace qm::bench
