// Writes a synthetic shot gather: 24 geophones 1 m apart, 10 m from the
// shot, 1 ms sampling, one dispersive surface wave and a little noise.
// --seed N changes the noise; --spreading lets the amplitude fall with
// offset as in the field (every trace peaks at 1 otherwise).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tools/seg2write.h"

using namespace sorvane;

int main(int argc, char **argv) {
    std::vector<const char *> positional;
    GatherShape shape;
    bool valid = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            const long seed = std::atol(argv[++i]);
            valid = valid && seed >= 0;
            shape.seed = static_cast<unsigned>(seed);
        } else if (std::strcmp(argv[i], "--spreading") == 0) {
            shape.samePeak = false;
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 1 && positional.size() != 4) {
        std::fprintf(stderr,
                     "usage: sorvane_sample out.sg2 [traces samples interval] [--seed N] "
                     "[--spreading]\n");
        return 1;
    }
    if (positional.size() == 4) {
        shape.traces = std::atoi(positional[1]);
        shape.samples = std::atoi(positional[2]);
        shape.interval = std::atof(positional[3]);
    }
    if (!valid || shape.traces < 1 || shape.traces > 65535 || shape.samples < 1 ||
        !(shape.interval > 0)) {
        std::fprintf(stderr, "sorvane_sample: invalid gather size or seed\n");
        return 1;
    }
    try {
        writeBytes(positional[0], buildSeg2(syntheticGather(shape)));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sorvane_sample: %s\n", e.what());
        return 2;
    }
    std::printf("Wrote %s: %d traces of %d samples at %g s\n", positional[0], shape.traces,
                shape.samples, shape.interval);
    return 0;
}
