// Summing, packing and unpacking of the history and restart fields.  None of
// these routines communicates.  FD(i, j, k) of an NX x NY x NK array is element
// (i - 1) + NX ((j - 1) + NY (k - 1)) of its storage.
#include <cstddef>

#include "io.hpp"

namespace io {

void timeavg(const double* FD, double* FLD, int N, double W, int times) {
    for (int k = 1; k <= N; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int n = 0; n < times; ++n)
                for (int i = 2; i <= 81; ++i) {
                    const std::size_t e = cnst::flat(i, j, k, 82, 50);
                    FLD[e] = W * FD[e] + FLD[e];
                }
}

void timeavg_2d(const double* FD, double* FLD, double W) {
    for (std::size_t e = 0; e < 80 * 48; ++e) FLD[e] = W * FD[e] + FLD[e];
}

void setrd(double* A, int N, double V) {
    for (int n = 0; n < N; ++n) A[n] = V;
}

void mtx2vec(const double* FD, const std::int16_t* M, int NK, double* RBF) {
    std::size_t n = 0;
    for (int k = 1; k <= NK; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                const std::size_t e = cnst::flat(i, j, k, 82, 50);
                RBF[n++] = FD[e] * static_cast<double>(M[e]);
            }
}

namespace {
// The window, first index fastest, each value converted to the vector's type.
template <typename From, typename To>
void first_fastest(const From* FD, To* RBF, const Window& w) {
    const auto [NX, NY, MX, MY, NK, IOFF, JOFF] = w;
    std::size_t n = 0;
    for (int k = 1; k <= NK; ++k)
        for (int j = JOFF + 1; j <= JOFF + MY; ++j)
            for (int i = IOFF + 1; i <= IOFF + MX; ++i)
                RBF[n++] = static_cast<To>(FD[cnst::flat(i, j, k, NX, NY)]);
}
}  // namespace

void mtx2rvec2(const double* FD, double* RBF, const Window& w) { first_fastest(FD, RBF, w); }

void mtx2ivec(const std::int16_t* FD, int* RBF, const Window& w) { first_fastest(FD, RBF, w); }

// The months are planes NK + 1 .. 2 NK, ... of one NX x NY array: the window
// of NK x NM planes (none when NM is below 1).
void mtx2rvec_m(const double* FD, double* RBF, const Window& w, int NM) {
    Window all = w;
    all.NK = NM > 0 ? w.NK * NM : 0;
    first_fastest(FD, RBF, all);
}

void mtx2rvec(const double* FD, double* RBF, const Window& w) {
    const auto [NX, NY, MX, MY, NK, IOFF, JOFF] = w;
    std::size_t n = 0;
    for (int i = IOFF + 1; i <= IOFF + MX; ++i)
        for (int j = JOFF + 1; j <= JOFF + MY; ++j)
            for (int k = 1; k <= NK; ++k) RBF[n++] = FD[cnst::flat(i, j, k, NX, NY)];
}

void mtx2dvec(const double* FD, double* DBF) { mtx2rvec(FD, DBF, tile_interior(1)); }

void rvec2mtx(double* FD, const double* RBF, const Window& w) {
    const auto [NX, NY, MX, MY, NK, IOFF, JOFF] = w;
    std::size_t n = 0;
    for (int i = IOFF + 1; i <= IOFF + MX; ++i)
        for (int j = JOFF + 1; j <= JOFF + MY; ++j)
            for (int k = 1; k <= NK; ++k) FD[cnst::flat(i, j, k, NX, NY)] = RBF[n++];
}

void dvec2mtx(double* FD, const double* DBF) { rvec2mtx(FD, DBF, tile_interior(1)); }

void rvec2mtx2(double* FD, const double* RBF, const Window& w) {
    const auto [NX, NY, MX, MY, NK, IOFF, JOFF] = w;
    (void)NX;
    (void)NY;
    std::size_t n = 0;
    for (int i = IOFF + 1; i <= IOFF + MX; ++i)
        for (int j = JOFF + 1; j <= JOFF + MY; ++j)
            for (int k = 1; k <= NK; ++k) FD[cnst::flat(i - 1, j - 1, k, MX, MY)] = RBF[n++];
}

void mtx2dec_c(const double* FD, const std::int16_t* IN, double* RBF) { mtx2vec(FD, IN, cnst::km, RBF); }

}  // namespace io
