// The expected values that fixtures/imaging_expected.py worked out from the written formulas,
// by name.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kwimagingtest {

inline const std::map<std::string, std::vector<double>>& Expected() {
    static const std::map<std::string, std::vector<double>> table = {
#include "fixtures/imaging_expected.inc"
    };
    return table;
}

}  // namespace kwimagingtest
