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

void exponentialsAvx512(const double *x, std::size_t count, double *out, bool minusOne);

// e^x, or e^x - 1, of x[i], 8 at a time and the rest in one padded vector.
void exponentialsAvx512(const double *x, std::size_t count, double *out, bool minusOne) {
    const auto map = [minusOne](__m512d v) {
        return minusOne ? Sleef_cinz_expm1d8_u10avx512fnofma(v) : Sleef_cinz_expd8_u10avx512fnofma(v);
    };
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) _mm512_storeu_pd(out + i, map(_mm512_loadu_pd(x + i)));
    if (i == count) return;
    double in[8] = {}, r[8];
    for (std::size_t j = 0; i + j < count; ++j) in[j] = x[i + j];
    _mm512_storeu_pd(r, map(_mm512_loadu_pd(in)));
    for (std::size_t j = 0; i + j < count; ++j) out[i + j] = r[j];
}

}  // namespace sorvane
