// The BiCGSTAB iteration on the tiles of one worker (bicgstab.cpp): a process
// alone on its tile, its halos by messages and its sums over all processes,
// or a member of the team of process 0's node on its share of all 24 tiles in
// the node's shared memory (bicgstab_team.cpp).  Either way every tile gets
// the same operations in the same order, and every sum the reductions' order.
#pragma once

#include "solver.hpp"

namespace solver {

// One tile's operator, factors, right-hand side, solution and work planes.
struct BicgTile {
    CoefAB* AB;
    CoefAL* AL;
    CoefAC* AC;
    CoefAR* AR;
    CoefAT* AT;
    FactorCB* cb;
    FactorCL* cl;
    FactorCC* cc;
    FactorCR* cr;
    FactorCT* ct;
    Coef* S;
    cnst::Tile2 *X, *R, *RES0, *PV, *APV, *SV, *ASV, *MPV, *MSV;
};
using BicgPlane = cnst::Tile2* BicgTile::*;

class BicgWorker {
public:
    virtual ~BicgWorker() = default;
    virtual int tiles() = 0;
    virtual BicgTile& tile(int t) = 0;
    // y = A q on every tile of the worker, q's halo edges (no corners) from
    // the neighbouring tiles; at a wall the halo keeps its values.
    virtual void product(BicgPlane q, BicgPlane y) = 0;
    // n sums over all 24 tiles of the values local[n t + e] of the worker's
    // tiles t, each as global_sum forms it.
    virtual void sum(const double* local, double* global, int n) = 0;
    // The whole halo of X: the halo columns, then the halo rows with them (the
    // corners from the diagonal neighbours); wall rows keep their values.
    virtual void halo_of_x() = 0;
};

// The solve on the worker's tiles; the iterations it made.
int bicgstab_iterate(BicgWorker& w);
// y = A q at every interior point of one tile (q with its halo edges).
void product_whole(const BicgTile& p, cnst::Tile2& q, cnst::Tile2& y);

// The team's start (every process enters it): its size judged (OCEAN_BICG_TEAM
// included; a size that is not one stops the run), the window made; at
// start-up, else by the first solve.
void start_bicgstab_team();
// The solve by the team of process 0's node, entered by every process with its
// own tile: false (nothing done) where there is no team, so that the process
// solves with its neighbours by messages; else X and bicgstat are set.
bool bicgstab_team_solve(const BicgTile& mine);

}  // namespace solver
