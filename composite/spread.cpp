// Records of one receiver spread: a line run combines their curves.
#include <algorithm>
#include <cmath>

#include "base/base.h"
#include "composite/composite.h"

namespace sorvane {

namespace {

std::vector<Vec3> sortedPositions(std::vector<Vec3> positions) {
    std::sort(positions.begin(), positions.end(), [](const Vec3 &a, const Vec3 &b) {
        if (std::fabs(a.x - b.x) > spreadTolerance) return a.x < b.x;
        if (std::fabs(a.y - b.y) > spreadTolerance) return a.y < b.y;
        return a.z < b.z;
    });
    return positions;
}

bool sameSpread(const std::vector<Vec3> &a, const std::vector<Vec3> &b) {
    if (a.size() != b.size() || a.empty()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(distance(a[i], b[i]) <= spreadTolerance)) return false;
    }
    return true;
}

}  // namespace

std::vector<std::size_t> spreadGroups(const std::vector<std::vector<Vec3>> &receivers) {
    std::vector<std::vector<Vec3>> sorted;
    for (const std::vector<Vec3> &r : receivers) sorted.push_back(sortedPositions(r));
    std::vector<std::size_t> group(receivers.size());
    std::vector<std::size_t> firsts;  // the first input of each group
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const auto found = std::find_if(firsts.begin(), firsts.end(), [&](std::size_t first) {
            return sameSpread(sorted[first], sorted[i]);
        });
        group[i] = static_cast<std::size_t>(found - firsts.begin());
        if (found == firsts.end()) firsts.push_back(i);
    }
    return group;
}

}  // namespace sorvane
