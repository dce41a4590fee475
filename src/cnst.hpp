// Compile-time constants of the decomposition and the fixed-extent array
// types every record of the model is built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace cnst {

inline constexpr int i0 = 82;   // points per tile row, halo included
inline constexpr int j0 = 50;   // rows per tile, halo included
inline constexpr int k0 = 41;   // level interfaces per column
inline constexpr int km = 40;   // model levels
inline constexpr int ng0 = 24;  // number of processes
inline constexpr int npx = 4;   // process columns, west to east (periodic)
inline constexpr int npy = 6;   // process rows, south to north (walls)
inline constexpr int imt = 320; // global columns
inline constexpr int jmt = 288; // global rows
inline constexpr int nplane = i0 * j0;  // values in one level plane
inline constexpr int ni = i0 - 2;       // interior points per tile row (80)
inline constexpr int nj = j0 - 2;       // interior rows per tile (48)
inline constexpr int ntile = ni * nj;   // interior points of a tile plane (3840)
inline constexpr int nglobal = imt * jmt;  // points of a global level plane (92160)
inline constexpr int north_row = npy - 1;  // process row of the northern wall (5)
inline constexpr int nmonth = 12;       // months of the climatology

// The model calendar: years of twelve 30-day months.  Everything that counts
// model days or steps in days reads it: the day and year of a step, the month
// weights and the month-end update of the heat-flux climatology, the history
// and restart period, the history file's month, the restart archive, the
// restart's reset of the month weights, and the CFC tracer source.
struct Calendar {
    int month_days;     // days of a month
    int year_months;    // months of a year: one plane of each monthly field
    int navg;           // history and restart period, days
    int archive_years;  // years between two copies of the restart set
    int learn_years;    // years in which the month weights of the heat flux stay at 2

    constexpr int year_days() const { return month_days * year_months; }
    // The same spans in steps, at nday steps a day.
    constexpr int month_steps(int nday) const { return month_days * nday; }
    constexpr int year_steps(int nday) const { return year_days() * nday; }
    constexpr int archive_steps(int nday) const { return archive_years * year_days() * nday; }
    constexpr int learn_steps(int nday) const { return learn_years * year_days() * nday; }
    // Step itf is the last step of a month.
    constexpr bool month_end(int itf, int nday) const {
        return itf % month_steps(nday) == month_steps(nday) - 1;
    }
};
inline constexpr Calendar calendar{30, nmonth, 30, 30, 10};
// Cadences of the time step: the vertical mixing is recomputed on the steps
// with itf mod kpp_every = 1, the lateral viscosity with itf mod smag_every = 1.
inline constexpr int kpp_every = 5;
inline constexpr int smag_every = 4;
// Whether step itf recomputes the vertical mixing (its coefficients and
// tendencies keep their values in the steps between), and the viscosity.
constexpr bool kpp_step(int itf) { return itf % kpp_every == 1; }
constexpr bool smag_step(int itf) { return itf % smag_every == 1; }

// A single-precision literal taking part in double arithmetic: sp(0.1f) is
// 0.10000000149011612.  Every such constant goes through this helper.
constexpr double sp(float x) { return static_cast<double>(x); }

// One dimension of a fixed-extent array: index range L..U.
template <int L, int U>
struct D {
    static_assert(U >= L);
    static constexpr int lo = L;
    static constexpr int hi = U;
    static constexpr int n = U - L + 1;
};

[[noreturn]] inline void bounds_fail(int dim, long idx, long lo, long hi) {
    std::fprintf(stderr, "array index %ld out of bounds %ld..%ld in dimension %d\n",
                 idx, lo, hi, dim);
    std::abort();
}

namespace detail {
template <typename... Ds>
struct Layout;
template <>
struct Layout<> {
    static constexpr std::size_t size = 1;
    static constexpr std::ptrdiff_t offset() { return 0; }
};
template <typename D0, typename... Ds>
struct Layout<D0, Ds...> {
    static constexpr std::size_t size = static_cast<std::size_t>(D0::n) * Layout<Ds...>::size;
    // Fortran order: the first index varies fastest.
    template <typename... I>
    static constexpr std::ptrdiff_t offset(int dim, int i, I... rest) {
#ifdef OCEAN_BOUNDS_CHECK
        if (i < D0::lo || i > D0::hi) bounds_fail(dim, i, D0::lo, D0::hi);
#endif
        if constexpr (sizeof...(Ds) == 0) {
            (void)dim;
            return static_cast<std::ptrdiff_t>(i - D0::lo);
        } else {
            return static_cast<std::ptrdiff_t>(i - D0::lo) +
                   static_cast<std::ptrdiff_t>(D0::n) * Layout<Ds...>::offset(dim + 1, rest...);
        }
    }
};
}  // namespace detail

// Non-owning view of memory laid out as a fixed-extent Fortran-order array:
// a level plane or a run of scratch planes passed by address.
template <typename T, typename... Ds>
struct View {
    using L = detail::Layout<Ds...>;
    static constexpr std::size_t size = L::size;
    T* p = nullptr;
    constexpr View() = default;
    constexpr explicit View(T* ptr) : p(ptr) {}
    template <typename... I>
        requires(sizeof...(I) == sizeof...(Ds))
    T& operator()(I... i) const {
        return p[L::offset(1, static_cast<int>(i)...)];
    }
    T* data() const { return p; }
};

// Fixed-extent array with compile-time lower bounds, Fortran order.
template <typename T, typename... Ds>
struct Array {
    using L = detail::Layout<Ds...>;
    static constexpr std::size_t size = L::size;
    T a[L::size];
    template <typename... I>
        requires(sizeof...(I) == sizeof...(Ds))
    T& operator()(I... i) {
        return a[L::offset(1, static_cast<int>(i)...)];
    }
    template <typename... I>
        requires(sizeof...(I) == sizeof...(Ds))
    const T& operator()(I... i) const {
        return a[L::offset(1, static_cast<int>(i)...)];
    }
    T* data() { return a; }
    const T* data() const { return a; }
    T* begin() { return a; }
    T* end() { return a + L::size; }
    const T* begin() const { return a; }
    const T* end() const { return a + L::size; }
    operator View<T, Ds...>() { return View<T, Ds...>(a); }
    View<T, Ds...> view() { return View<T, Ds...>(a); }
};

// Storage position of element (i, j, k) of an NX x NY x ... array indexed
// from (1, 1, 1), first index fastest, for extents known only at run time
// (packing and message buffers, fields passed by address):
// (i - 1) + NX ((j - 1) + NY (k - 1)).
constexpr std::size_t flat(int i, int j, int k, int NX, int NY) {
    return static_cast<std::size_t>(i - 1) +
           static_cast<std::size_t>(NX) *
               (static_cast<std::size_t>(j - 1) +
                static_cast<std::size_t>(NY) * static_cast<std::size_t>(k - 1));
}

// Shapes used throughout.
using DI = D<1, 82>;
using DJ = D<1, 50>;
using DK = D<1, 40>;
using DKW = D<1, 41>;
using DK39 = D<1, 39>;
using DII = D<1, 80>;   // interior-only, element (i - 1)
using DJI = D<1, 48>;   // interior-only, element (j - 1)
using DM = D<1, 12>;    // months

using Tile3 = Array<double, DI, DJ, DK>;      // tile field
using Tile3W = Array<double, DI, DJ, DKW>;    // tile interface field
using Tile2 = Array<double, DI, DJ>;          // tile plane
using Int2 = Array<double, DII, DJI>;         // interior plane
using Int3W = Array<double, DII, DJI, DK39>;  // interior interface field
using Plane = View<double, DI, DJ>;           // a tile plane by address
using Field3 = View<double, DI, DJ, DK>;      // a tile field by address
using Mask3 = Array<std::int16_t, DI, DJ, DK>;
using Mask2 = Array<std::int16_t, DI, DJ>;
using MaskPlane = View<std::int16_t, DI, DJ>;

}  // namespace cnst

#include <string>
#include <string_view>

namespace cnst {

// Fixed-length text, padded with blanks (a character*N variable).
template <int N>
struct Text {
    char c[N];
    void set(std::string_view s) {
        for (int n = 0; n < N; ++n) c[n] = n < static_cast<int>(s.size()) ? s[n] : ' ';
    }
    void blank() { set(""); }
    std::string str() const { return std::string(c, N); }
    // The text without its trailing blanks (as a name is passed to a library).
    std::string trimmed() const {
        int n = N;
        while (n > 0 && (c[n - 1] == ' ' || c[n - 1] == '\0')) --n;
        return std::string(c, n);
    }
};

}  // namespace cnst
