"""What the plotting scripts share: loading matplotlib without a display and
saying how to install what is missing."""

import sys

PACKAGES = "python3-matplotlib python3-pandas"


def require(*modules):
    """Imports `modules` (matplotlib first set to draw without a display) and
    returns them; exits with a message naming the Debian packages when one
    is missing."""
    loaded = []
    try:
        import matplotlib

        matplotlib.use("Agg")
        # The same figure gives the same SVG bytes (ids are derived from this).
        matplotlib.rcParams["svg.hashsalt"] = "smsweep"
        for name in modules:
            loaded.append(__import__(name, fromlist=["_"]))
    except ImportError as error:
        print("%s: %s; install the Debian packages %s (scripts/setup.sh --plotting does)"
              % (sys.argv[0], error, PACKAGES), file=sys.stderr)
        sys.exit(2)
    return loaded


def save(figure, path):
    """Writes `figure` to `path` (its ending chooses svg, pdf or png) and says where."""
    # No creation date, so that the same data gives the same file.
    metadata = {"Date": None} if path.endswith(".svg") else {"CreationDate": None} if path.endswith(".pdf") else {}
    figure.savefig(path, bbox_inches="tight", metadata=metadata)
    print("Wrote %s" % path)
