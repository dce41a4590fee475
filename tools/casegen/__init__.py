"""The idealised global ocean: a cold-start case for the model (tools/make-case).

The case: a 320 x 288 x 40 grid of 1.125 degree columns (periodic in
longitude) and 0.5 degree rows between closed walls at 72 S and 72 N, with
two continents that block every latitude band north of 56 S, a southern
continent south of 66 S and a circumpolar channel between them, shelves,
continental slopes, a mid-ocean ridge, a ridge across the channel and a
trench; zonal wind stress with trades and westerlies and a seasonal cycle;
a zonally uniform monthly temperature and salinity climatology, stably
stratified everywhere;
background vertical mixing profiles.  The input files hold the 24 tiles of
the 4 x 6 process grid side by side (halo entries stored in both
neighbouring tiles).

Everything is computed with numpy in a fixed order, so two runs with the
same options write bit-identical files.

Modules: grid (tiling, vertical grid, metrics), geometry (land and
bathymetry), eos (the dynamics' equation of state), forcing (climatology,
winds, mixing profiles), solver (the surface-pressure operator and its
factors), files (the writers and the reader of rundata.nc), cli (the
command line).
"""
