// Writes the synthetic seed records of the fuzz corpus: short gathers in every
// sample format and a few odd layouts the reader must accept. Batch seeds are
// the same records behind a selector byte and limit texts (see fuzz_batch.cpp).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/seg2write.h"

using namespace sorvane;

namespace {

// Every trace first gets the same format; callers that want a mixture overwrite single traces
// afterwards.
FileShape smallGather(int traces, int samples, int format) {
    GatherShape gather;
    gather.traces = traces;
    gather.samples = samples;
    FileShape shape = syntheticGather(gather);
    for (TraceShape &trace : shape.traces) {
        trace.format = format;
        // Integer formats need amplitudes that survive the conversion.
        if (format == 1 || format == 2)
            for (double &s : trace.samples) s *= 10000.0;
    }
    return shape;
}

// Each name becomes the file name in both output folders, so names must differ. The order matters
// too: main pairs records with limit sets by position.
std::vector<std::pair<std::string, FileShape>> seedRecords() {
    std::vector<std::pair<std::string, FileShape>> seeds;
    for (int format : {1, 2, 4, 5})
        seeds.push_back({"format" + std::to_string(format), smallGather(4, 32, format)});

    // The three traces differ in format, and the last has 8 samples where the others keep 16.
    FileShape mixed = smallGather(3, 16, 4);
    mixed.traces[0].format = 1;
    mixed.traces[1].format = 5;
    mixed.traces[2].samples.resize(8);
    seeds.push_back({"mixed", mixed});

    // Five pointers over two stored traces: index 0 appears twice and index 1 three times, so
    // every entry must stay below 2.
    FileShape repeated = smallGather(2, 16, 2);
    repeated.pointerTraces = {0, 1, 1, 0, 1};
    seeds.push_back({"repeated", repeated});

    // Two four-byte pointers and 56 bytes of padding fill the 64-byte block. The second trace
    // declares 12 * 4 + 10 = 58 data bytes, so its size field covers the padding as well as the
    // samples.
    FileShape padded = smallGather(2, 12, 4);
    padded.pointerBlockSize = 64;
    padded.pointerBlockPadding = 56;
    padded.traces[0].descriptorPadding = 6;
    padded.traces[1].dataPadding = 10;
    padded.traces[1].dataSizeField = 12 * 4 + 10;
    seeds.push_back({"padded", padded});

    // The sample interval stands at file level and, with other values, in both traces. The strings
    // also vary tabs, a trailing carriage return, a decimal comma, exponents, non-finite numbers
    // and a keyword with no value.
    FileShape keywords = smallGather(2, 8, 4);
    keywords.strings = {"SAMPLE_INTERVAL 0.004", "SOURCE_LOCATION 1.5 -2 0.25",
                        "TRACE_SORT AS_ACQUIRED"};
    keywords.traces[0].strings = {"RECEIVER_LOCATION 10", "DESCALING_FACTOR 0.5",
                                  "SAMPLE_INTERVAL 0.002", "\tCHANNEL_NUMBER \t 1 \r", "NOTE"};
    keywords.traces[1].strings = {"RECEIVER_LOCATION 12,5 3", "SOURCE_LOCATION 0 0 -1e-3",
                                  "DESCALING_FACTOR nan", "SAMPLE_INTERVAL inf"};
    seeds.push_back({"keywords", keywords});

    // 1e-300 is still a nonzero double, though far below what a float can hold.
    FileShape tiny = smallGather(1, 8, 1);
    tiny.strings = {"SAMPLE_INTERVAL 1e-300"};
    seeds.push_back({"onetrace", tiny});

    FileShape empty = smallGather(2, 0, 4);
    seeds.push_back({"nosamples", empty});
    return seeds;
}

// Selector byte and limit texts placed before a record in a batch seed.
std::vector<std::vector<std::string>> limitSets() {
    // Keep to four texts a set and 31 characters a text: the batch target takes the count modulo 5
    // and each length modulo 32, so a fifth text would read as none and the record would start too
    // early.
    return {{},
            {"10", "50", "100", "1000"},
            {"5Hz", "0x1p5", " 60", "2e3m/s"},
            {"nan", "inf", "1e-300", "-1"}};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds reader-folder batch-folder\n");
        return 1;
    }
    try {
        const std::vector<std::vector<std::string>> limits = limitSets();
        int n = 0;
        for (const auto &seed : seedRecords()) {
            const Bytes record = buildSeg2(seed.second);
            writeBytes(std::string(argv[1]) + "/" + seed.first, record);
            // The sets are dealt out in turn, so inserting a record shifts the set of each one
            // after it; the fifth record, "mixed", gets the empty set again.
            const std::vector<std::string> &texts = limits[n++ % limits.size()];
            // Braces make a single byte holding the count. For "10", "50", "100", "1000" the
            // prefix is 1 + 4 + 11 = 16 bytes.
            Bytes batch{static_cast<unsigned char>(texts.size())};
            for (const std::string &text : texts) {
                batch.push_back(static_cast<unsigned char>(text.size()));
                batch.insert(batch.end(), text.begin(), text.end());
            }
            batch.insert(batch.end(), record.begin(), record.end());
            writeBytes(std::string(argv[2]) + "/" + seed.first, batch);
        }
    } catch (const std::exception &e) {
        // Seeds written before the failure stay on disk.
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 2;
    }
    return 0;
}
