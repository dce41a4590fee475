#!/usr/bin/python3
"""Quick look at the model's monthly history files.

    tools/quicklook FILE.nc [--out DIR] [--budget LON LAT]
    tools/quicklook --series DIR [--out DIR]

draws one history file and prints its main numbers, or tabulates every
month of a run (see --help).  The tool itself is the package histlook
beside this script; its names are also reachable here (import quicklook),
as scripts that build on the quick look use them.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from histlook.budget import (BUDGET_TERMS, budget_tendency, budget_text,  # noqa: E402
                             circulation, closed_region, column_forces, curl_area,
                             transport_per_width, vorticity_budget)
from histlook.cli import main, one_file  # noqa: E402
from histlook.constants import (DEEP_V, DRAG, DT, MONTH, OMEGA, RADIUS, RHO0,  # noqa: E402
                                SV)
from histlook.diagnostics import (barotropic_transports, closure, divergence,  # noqa: E402
                                  face_velocities, gridscale_share, streamfunction)
from histlook.pictures import edges, map_png, pictures, plt_module, section_png  # noqa: E402
from histlook.reading import (BUDGET_FIELDS, FIELDS, NAME, Failure, Grid,  # noqa: E402
                              month_of, open_nc, read_month, read_var)
from histlook.series import COLUMNS, HEADER, series  # noqa: E402
from histlook.summary import SUMMARY, numbers, summary_text  # noqa: E402

__all__ = ["BUDGET_FIELDS", "BUDGET_TERMS", "COLUMNS", "DEEP_V", "DRAG", "DT", "FIELDS",
           "Failure", "Grid", "HEADER", "MONTH", "NAME", "OMEGA", "RADIUS", "RHO0", "SUMMARY",
           "SV", "barotropic_transports", "budget_tendency", "budget_text", "circulation",
           "closed_region", "closure", "column_forces", "curl_area", "divergence", "edges",
           "face_velocities", "gridscale_share", "main", "map_png", "month_of", "numbers",
           "one_file", "open_nc", "pictures", "plt_module", "read_month", "read_var",
           "section_png", "series", "streamfunction", "summary_text", "transport_per_width",
           "vorticity_budget"]

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
