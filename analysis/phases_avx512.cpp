// The phase factors 8 at a time with SLEEF's deterministic avx512 functions.
// This file is compiled with -mavx512f and runs only where the processor has
// it: it must not define anything another file may also define (an inline
// function of a library header would be one), or the linker could pick
// this copy for a processor without avx512.
#include <sleef.h>

#include <cstddef>

namespace sorvane {

void sinCosAvx512(const double *phases, std::size_t count, double *cosines, double *sines);

void sinCosAvx512(const double *phases, std::size_t count, double *cosines, double *sines) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const Sleef___m512d_2 r = Sleef_cinz_sincosd8_u10avx512fnofma(_mm512_loadu_pd(phases + i));
        _mm512_storeu_pd(sines + i, r.x);
        _mm512_storeu_pd(cosines + i, r.y);
    }
    if (i == count) return;
    // The rest in one padded vector: each lane is computed on its own.
    double in[8] = {}, s[8], c[8];
    const std::size_t rest = count - i;
    for (std::size_t j = 0; j < rest; ++j) in[j] = phases[i + j];
    const Sleef___m512d_2 r = Sleef_cinz_sincosd8_u10avx512fnofma(_mm512_loadu_pd(in));
    _mm512_storeu_pd(s, r.x);
    _mm512_storeu_pd(c, r.y);
    for (std::size_t j = 0; j < rest; ++j) {
        sines[i + j] = s[j];
        cosines[i + j] = c[j];
    }
}

}  // namespace sorvane
