// Writes a synthetic shot gather: 24 geophones 1 m apart, 10 m from the
// shot, 1 ms sampling, one dispersive surface wave and a little noise.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tools/seg2write.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sorvane_sample out.sg2 [traces samples interval]\n");
        return 1;
    }
    GatherSpec spec;
    if (argc >= 5) {
        spec.traces = std::atoi(argv[2]);
        spec.samples = std::atoi(argv[3]);
        spec.interval = std::atof(argv[4]);
    }
    if (spec.traces < 1 || spec.traces > 65535 || spec.samples < 1 || !(spec.interval > 0)) {
        std::fprintf(stderr, "sorvane_sample: invalid gather size\n");
        return 1;
    }
    try {
        writeBytes(argv[1], buildSeg2(syntheticGather(spec)));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sorvane_sample: %s\n", e.what());
        return 2;
    }
    std::printf("Wrote %s: %d traces of %d samples at %g s\n", argv[1], spec.traces, spec.samples,
                spec.interval);
    return 0;
}
