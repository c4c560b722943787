// Writes a synthetic shot gather: 24 geophones 1 m apart, 10 m from the
// shot, 1 ms sampling, one dispersive surface wave and a little noise.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tools/seg2write.h"

using namespace sorvane;

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sorvane_sample out.sg2 [traces samples interval]\n");
        return 1;
    }
    GatherShape shape;
    if (argc >= 5) {
        shape.traces = std::atoi(argv[2]);
        shape.samples = std::atoi(argv[3]);
        shape.interval = std::atof(argv[4]);
    }
    if (shape.traces < 1 || shape.traces > 65535 || shape.samples < 1 || !(shape.interval > 0)) {
        std::fprintf(stderr, "sorvane_sample: invalid gather size\n");
        return 1;
    }
    try {
        writeBytes(argv[1], buildSeg2(syntheticGather(shape)));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sorvane_sample: %s\n", e.what());
        return 2;
    }
    std::printf("Wrote %s: %d traces of %d samples at %g s\n", argv[1], shape.traces, shape.samples,
                shape.interval);
    return 0;
}
