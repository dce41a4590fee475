// Topography file "../output/topo.nc": grid, masks, restoring weights, wind
// stress and climatology of the whole globe, each process its own interior.
#include <pnetcdf.h>

#include <cstddef>
#include <initializer_list>

#include "io.hpp"
#include "var.hpp"

namespace io {

using namespace var;

void mtx2ivec(const std::int16_t* FD, int* RBF, const Window& w) {
    const auto [NX, NY, MX, MY, NK, IOFF, JOFF] = w;
    std::size_t n = 0;
    for (int k = 0; k < NK; ++k)
        for (int j = JOFF; j < JOFF + MY; ++j)
            for (int i = IOFF; i < IOFF + MX; ++i)
                RBF[n++] = FD[static_cast<std::size_t>(i) +
                              static_cast<std::size_t>(NX) *
                                  (static_cast<std::size_t>(j) +
                                   static_cast<std::size_t>(NY) * static_cast<std::size_t>(k))];
}

void mtx2rvec_m(const double* FD, double* RBF, const Window& w, int NM) {
    const auto [NX, NY, MX, MY, NZ, IOFF, JOFF] = w;
    std::size_t n = 0;
    for (int mo = 0; mo < NM; ++mo)
        for (int k = 0; k < NZ; ++k)
            for (int j = JOFF; j < JOFF + MY; ++j)
                for (int i = IOFF; i < IOFF + MX; ++i)
                    RBF[n++] = FD[static_cast<std::size_t>(i) +
                                  static_cast<std::size_t>(NX) *
                                      (static_cast<std::size_t>(j) +
                                       static_cast<std::size_t>(NY) *
                                           (static_cast<std::size_t>(k) +
                                            static_cast<std::size_t>(NZ) *
                                                static_cast<std::size_t>(mo)))];
}

namespace {

// The window of one record, first index fastest.
void pack_r8(const double* FD, double* RBF, const Window& w) { mtx2rvec_m(FD, RBF, w, 1); }

double YLAT[48], XLON[80], Z_C[40], Z_F[41];
double WBF[3840], SBF[153600], RBF[46080], VBF[1843200];
int KBF[3840], INF[153600], IWF[157440];

}  // namespace

void write_topo() {
    auto& m = mpicomm;
    const auto& q = pnetcdf2;
    const auto& NN = pnetcdf.NN;  // 40, 288, 320, 12, 41
    for (int j = 2; j <= 49; ++j) YLAT[j - 2] = metricglo.YDEG(j);
    for (int i = 2; i <= 81; ++i) XLON[i - 2] = metricglo.XDEG(i);
    for (int k = 1; k <= 40; ++k) Z_C[k - 1] = zfsglo.Z(2 * k);
    for (int k = 1; k <= 41; ++k) Z_F[k - 1] = zfsglo.Z(2 * k - 1);

    int ncid = -1;
    m.ierr = ncmpi_create(m.comm_cart, "../output/topo.nc", NC_CLOBBER | NC_64BIT_OFFSET,
                          MPI_INFO_NULL, &ncid);
    pnetcdferrck(m.ierr);  // without the file nothing below can be written
    int dlc, dlf, dlat, dlon, dmon;
    m.ierr = ncmpi_def_dim(ncid, "level-center", NN(1), &dlc);
    m.ierr = ncmpi_def_dim(ncid, "level-face", NN(5), &dlf);
    m.ierr = ncmpi_def_dim(ncid, "latitude", NN(2), &dlat);
    m.ierr = ncmpi_def_dim(ncid, "longitude", NN(3), &dlon);
    m.ierr = ncmpi_def_dim(ncid, "month", NN(4), &dmon);

    int v_levc, v_levf, v_lat, v_lon, v_sn, v_tn, v_hn, v_tx, v_ty, v_ss, v_ts, v_kb, v_mk,
        v_mw;
    auto def = [&](const char* name, int type, std::initializer_list<int> dims, int* id) {
        m.ierr = nc::def_var(ncid, name, type, static_cast<int>(dims.size()), dims.begin(), id);
    };
    def("lev_c", NC_DOUBLE, {dlc}, &v_levc);
    def("lev_f", NC_DOUBLE, {dlf}, &v_levf);
    def("lat", NC_DOUBLE, {dlat}, &v_lat);
    def("lon", NC_DOUBLE, {dlon}, &v_lon);
    def("s_nudge", NC_DOUBLE, {dlon, dlat}, &v_sn);
    def("t_nudge", NC_DOUBLE, {dlon, dlat}, &v_tn);
    def("hmean_nudge", NC_DOUBLE, {dlon, dlat, dlc}, &v_hn);
    def("taux", NC_DOUBLE, {dlon, dlat, dmon}, &v_tx);
    def("tauy", NC_DOUBLE, {dlon, dlat, dmon}, &v_ty);
    def("sclis", NC_DOUBLE, {dlon, dlat, dlc, dmon}, &v_ss);
    def("tclis", NC_DOUBLE, {dlon, dlat, dlc, dmon}, &v_ts);
    def("kb", NC_INT, {dlon, dlat}, &v_kb);
    def("mask", NC_INT, {dlon, dlat, dlc}, &v_mk);
    def("mask_w", NC_INT, {dlon, dlat, dlf}, &v_mw);
    m.ierr = ncmpi_enddef(ncid);

    const std::int64_t one = 1, n40 = 40, n41 = 41, n48 = 48, n80 = 80;
    const std::int64_t y = q.ISTA2(2), x = q.ISTA2(1);
    m.ierr = nc::put_all(ncid, v_levc, 1, &one, &n40, Z_C);
    m.ierr = nc::put_all(ncid, v_levf, 1, &one, &n41, Z_F);
    m.ierr = nc::put_all(ncid, v_lat, 1, &y, &n48, YLAT);
    m.ierr = nc::put_all(ncid, v_lon, 1, &x, &n80, XLON);

    pack_r8(nudging.S_NUDGE.data(), WBF, tile_interior(1));
    m.ierr = nc::put_all(ncid, v_sn, 2, q.ISTA2.data(), q.ICNT2.data(), WBF);
    pack_r8(nudging.T_NUDGE.data(), WBF, tile_interior(1));
    m.ierr = nc::put_all(ncid, v_tn, 2, q.ISTA2.data(), q.ICNT2.data(), WBF);
    pack_r8(nudging.HMEAN_NUDGE.data(), SBF, tile_interior(40));
    m.ierr = nc::put_all(ncid, v_hn, 3, q.ISTA3.data(), q.ICNT3.data(), SBF);

    pack_r8(windsglo.TAUX.data(), RBF, interior_block(12));
    m.ierr = nc::put_all(ncid, v_tx, 3, q.ISTAM.data(), q.ICNTM.data(), RBF);
    pack_r8(windsglo.TAUY.data(), RBF, interior_block(12));
    m.ierr = nc::put_all(ncid, v_ty, 3, q.ISTAM.data(), q.ICNTM.data(), RBF);

    const std::int64_t s4[4] = {x, y, 1, 1}, c4[4] = {80, 48, 40, 12};
    mtx2rvec_m(climatglo.SCLIS.data(), VBF, tile_interior(40), 12);
    m.ierr = nc::put_all(ncid, v_ss, 4, s4, c4, VBF);
    mtx2rvec_m(climatglo.TCLIS.data(), VBF, tile_interior(40), 12);
    m.ierr = nc::put_all(ncid, v_ts, 4, s4, c4, VBF);

    mtx2ivec(bathyglo.KB.data(), KBF, tile_interior(1));
    m.ierr = nc::put_all(ncid, v_kb, 2, q.ISTA2.data(), q.ICNT2.data(), KBF);
    mtx2ivec(bathyglo.IN.data(), INF, tile_interior(40));
    m.ierr = nc::put_all(ncid, v_mk, 3, q.ISTA3.data(), q.ICNT3.data(), INF);
    mtx2ivec(bathyglo.IW.data(), IWF, tile_interior(41));
    m.ierr = nc::put_all(ncid, v_mw, 3, q.ISTA3.data(), q.ICNTW.data(), IWF);

    m.ierr = ncmpi_close(ncid);
}

}  // namespace io
