#!/usr/bin/python3
"""Write a cold-start run directory for the idealised global ocean.

    tools/make_case.py DIR [options]

writes DIR/prepglo/data/ with rundata.nc, windmix.nc, zkb.nc, winds.nc,
evp.nc and annualevitus.nc, and creates the empty directories DIR/data and
DIR/../output that the model writes into.  With --restart only
DIR/prepglo/data/rundata.nc is rewritten (restart switch on, new run length),
so that the next run continues the earlier one.  The case itself is the
package casegen beside this script.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from casegen.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
