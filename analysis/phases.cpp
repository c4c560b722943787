// Sines, cosines, exponentials and logarithms whose bits depend neither on
// the processor nor on the C library. glibc chooses its sin and cos (and
// exp, log) at run time between a variant with fused multiply-adds and one
// without, and the two round differently in a few values in ten thousand;
// SLEEF's deterministic functions ("cinz": no fused multiply-adds) give the
// same bits in every vector width, so the widest one the processor runs is
// only a matter of speed.
#include <sleef.h>

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
// glibc's view of the processor, worked out once as the process starts
// (cpuid, and whether the system saves the wider registers). libgcc's
// __builtin_cpu_supports asks the processor again at start-up, a dozen
// cpuid leaves, each of which a virtual machine traps to its host: some
// 60 microseconds of every run. The header is C, whose _Bool clang's C++
// does not know.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#endif

#include "analysis/analysis.h"

namespace sorvane {

#if defined(__x86_64__)
// In files of their own, compiled for their instruction set.
void sinCosAvx(const double *phases, std::size_t count, double *cosines, double *sines);
void sinCosAvx512(const double *phases, std::size_t count, double *cosines, double *sines);
void exponentialsAvx(const double *x, std::size_t count, double *out, bool minusOne);
void exponentialsAvx512(const double *x, std::size_t count, double *out, bool minusOne);
#endif

namespace {

void sinCosScalar(const double *phases, std::size_t count, double *cosines, double *sines) {
    for (std::size_t i = 0; i < count; ++i) {
        const Sleef_double_2 r = Sleef_cinz_sincosd1_u10purec(phases[i]);
        sines[i] = r.x;
        cosines[i] = r.y;
    }
}

#if defined(__x86_64__)
void sinCosSse2(const double *phases, std::size_t count, double *cosines, double *sines) {
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const Sleef___m128d_2 r = Sleef_cinz_sincosd2_u10sse2(_mm_loadu_pd(phases + i));
        _mm_storeu_pd(sines + i, r.x);
        _mm_storeu_pd(cosines + i, r.y);
    }
    if (i < count) sinCosScalar(phases + i, count - i, cosines + i, sines + i);
}
#endif

void exponentialsScalar(const double *x, std::size_t count, double *out, bool minusOne) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = minusOne ? Sleef_cinz_expm1d1_u10purec(x[i]) : Sleef_cinz_expd1_u10purec(x[i]);
}

#if defined(__x86_64__)
void exponentialsSse2(const double *x, std::size_t count, double *out, bool minusOne) {
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128d v = _mm_loadu_pd(x + i);
        _mm_storeu_pd(out + i, minusOne ? Sleef_cinz_expm1d2_u10sse2(v) : Sleef_cinz_expd2_u10sse2(v));
    }
    if (i < count) exponentialsScalar(x + i, count - i, out + i, minusOne);
}
#endif

// The one of the implementations for isa: each instruction set's, and the
// scalar one where the processor has none of them.
template <class Function>
Function forIsa(PhaseIsa isa, Function avx512, Function avx, Function sse2, Function scalar) {
    switch (isa) {
    case PhaseIsa::Avx512: return avx512;
    case PhaseIsa::Avx: return avx;
    case PhaseIsa::Sse2: return sse2;
    case PhaseIsa::Scalar: break;
    }
    return scalar;
}

#if defined(__x86_64__)
using SinCos = void (*)(const double *, std::size_t, double *, double *);
using Exponentials = void (*)(const double *, std::size_t, double *, bool);

SinCos sinCosFor(PhaseIsa isa) {
    return forIsa<SinCos>(isa, sinCosAvx512, sinCosAvx, sinCosSse2, sinCosScalar);
}

Exponentials exponentialsFor(PhaseIsa isa) {
    return forIsa<Exponentials>(isa, exponentialsAvx512, exponentialsAvx, exponentialsSse2,
                                exponentialsScalar);
}
#else
auto sinCosFor(PhaseIsa) {
    return sinCosScalar;
}

auto exponentialsFor(PhaseIsa) {
    return exponentialsScalar;
}
#endif

PhaseIsa widestSupported() {
    for (PhaseIsa isa : {PhaseIsa::Avx512, PhaseIsa::Avx, PhaseIsa::Sse2})
        if (phaseIsaSupported(isa)) return isa;
    return PhaseIsa::Scalar;
}

}  // namespace

bool phaseIsaSupported(PhaseIsa isa) {
#if defined(__x86_64__)
    switch (isa) {
    case PhaseIsa::Scalar:
    case PhaseIsa::Sse2: return true;
    case PhaseIsa::Avx: return CPU_FEATURE_ACTIVE(AVX);
    case PhaseIsa::Avx512: return CPU_FEATURE_ACTIVE(AVX512F);
    }
    return false;
#else
    return isa == PhaseIsa::Scalar;
#endif
}

bool avx2Supported() {
#if defined(__x86_64__)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    return false;
#endif
}

std::optional<PhaseIsa> phaseIsaNamed(const char *name) {
    // SLEEF has no deterministic AVX2 functions (its AVX2 ones fuse), so an
    // AVX2 processor runs the AVX ones.
    const struct {
        const char *name;
        PhaseIsa isa;
    } names[] = {{"scalar", PhaseIsa::Scalar},
                 {"sse2", PhaseIsa::Sse2},
                 {"avx", PhaseIsa::Avx},
                 {"avx2", PhaseIsa::Avx},
                 {"avx512", PhaseIsa::Avx512}};
    for (const auto &entry : names)
        if (name && std::strcmp(name, entry.name) == 0) return entry.isa;
    return std::nullopt;
}

PhaseIsa phaseIsa() {
    static const PhaseIsa chosen = [] {
        const std::optional<PhaseIsa> named = phaseIsaNamed(std::getenv("SORVANE_SIMD"));
        return named && phaseIsaSupported(*named) ? *named : widestSupported();
    }();
    return chosen;
}

void sinCos(const double *phases, std::size_t count, double *cosines, double *sines, PhaseIsa isa) {
    sinCosFor(isa)(phases, count, cosines, sines);
}

void exps(const double *x, std::size_t count, double *out, PhaseIsa isa) {
    exponentialsFor(isa)(x, count, out, false);
}

void expm1s(const double *x, std::size_t count, double *out, PhaseIsa isa) {
    exponentialsFor(isa)(x, count, out, true);
}

double portableExp(double x) {
    return Sleef_cinz_expd1_u10purec(x);
}

double portableLog(double x) {
    return Sleef_cinz_logd1_u10purec(x);
}

double portableLog10(double x) {
    return Sleef_cinz_log10d1_u10purec(x);
}

double portablePow(double x, double y) {
    return Sleef_cinz_powd1_u10purec(x, y);
}

}  // namespace sorvane
