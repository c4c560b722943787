// The phase factors 4 at a time with SLEEF's deterministic avx functions.
// This file is compiled with -mavx and runs only where the processor has
// it: it must not define anything another file may also define (an inline
// function of a library header would be one), or the linker could pick
// this copy for a processor without avx.
#include <sleef.h>

#include <cstddef>

namespace sorvane {

void sinCosAvx(const double *phases, std::size_t count, double *cosines, double *sines);

void sinCosAvx(const double *phases, std::size_t count, double *cosines, double *sines) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const Sleef___m256d_2 r = Sleef_cinz_sincosd4_u10avx(_mm256_loadu_pd(phases + i));
        _mm256_storeu_pd(sines + i, r.x);
        _mm256_storeu_pd(cosines + i, r.y);
    }
    if (i == count) return;
    // The rest in one padded vector: each lane is computed on its own.
    double in[4] = {}, s[4], c[4];
    const std::size_t rest = count - i;
    for (std::size_t j = 0; j < rest; ++j) in[j] = phases[i + j];
    const Sleef___m256d_2 r = Sleef_cinz_sincosd4_u10avx(_mm256_loadu_pd(in));
    _mm256_storeu_pd(s, r.x);
    _mm256_storeu_pd(c, r.y);
    for (std::size_t j = 0; j < rest; ++j) {
        sines[i + j] = s[j];
        cosines[i + j] = c[j];
    }
}

void exponentialsAvx(const double *x, std::size_t count, double *out, bool minusOne);

// e^x, or e^x - 1, of x[i], 4 at a time and the rest in one padded vector.
void exponentialsAvx(const double *x, std::size_t count, double *out, bool minusOne) {
    const auto map = [minusOne](__m256d v) {
        return minusOne ? Sleef_cinz_expm1d4_u10avx(v) : Sleef_cinz_expd4_u10avx(v);
    };
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) _mm256_storeu_pd(out + i, map(_mm256_loadu_pd(x + i)));
    if (i == count) return;
    double in[4] = {}, r[4];
    for (std::size_t j = 0; i + j < count; ++j) in[j] = x[i + j];
    _mm256_storeu_pd(r, map(_mm256_loadu_pd(in)));
    for (std::size_t j = 0; i + j < count; ++j) out[i + j] = r[j];
}

}  // namespace sorvane
