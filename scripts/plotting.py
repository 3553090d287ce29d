"""What the plotting scripts share: loading matplotlib without a display,
one style for every figure (sizes, fonts, palette, markers), colour scales
that keep 0 apart, label placement that never lets two texts overlap, and
saving. Sizes are widths at print: a column of a two-column paper (3.5 in),
a page (7.16 in), or the screen figures the scripts drew before; at the two
paper sizes a figure is saved exactly that wide, so 8 pt text prints at 8 pt.
"""

import itertools
import math
import sys

PACKAGES = "python3-matplotlib python3-pandas"

# Width of a figure (inches) at each --size; None: the script's own screen size.
WIDTHS = {"column": 3.5, "page": 7.16, "screen": None}
SIZES = tuple(WIDTHS)
FORMATS = ("pdf", "svg", "png")
FONT_PT = 8.0      # text at print size
SMALLEST_PT = 7.0  # tick labels, legends, n labels: never smaller

# Okabe-Ito, in the order series take them: blue, vermillion, bluish green,
# reddish purple, orange, sky blue, black, yellow (pale on white, so last).
# Any two are at least 26 apart in CIELAB (CIE76).
SERIES_COLOURS = ["#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#000000", "#F0E442"]
# Markers and line styles go with the colours, so that series stay apart in grey print.
MARKERS = ["o", "s", "^", "D", "v", "P", "X", "*"]
LINE_STYLES = ["-", "--", ":", "-."]
SERIES_DISTANCE = 25.0  # the least CIELAB distance between two series colours
TASK_DISTANCE = 20.0    # the least between two task colours of a Gantt chart (up to 40 tasks)
SKIPPED = dict(facecolor="0.85", edgecolor="0.45", hatch="////", linewidth=0)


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


def add_arguments(parser, default_format="png"):
    """--size and --format, as every figure script takes them."""
    parser.add_argument("--size", choices=SIZES, default="screen",
                        help="width at print: column (3.5 in), page (7.16 in) or screen (default)")
    parser.add_argument("--format", choices=FORMATS, default=default_format,
                        help="file format (PDF with its fonts embedded as TrueType)")


# The size use_style chose, which panels() and save() take by default.
SIZE = "screen"


def use_style(size):
    """Sets the fonts and lines of every figure: 8 pt text, 7 pt ticks and
    legends, TrueType (Type 42) fonts in PDF and PostScript; and the size
    of the figures to come."""
    import matplotlib

    global SIZE
    SIZE = size

    small = SMALLEST_PT
    matplotlib.rcParams.update({
        "font.size": FONT_PT, "axes.titlesize": FONT_PT, "axes.labelsize": FONT_PT, "figure.titlesize": FONT_PT,
        "xtick.labelsize": small, "ytick.labelsize": small, "legend.fontsize": small,
        "legend.title_fontsize": small, "pdf.fonttype": 42, "ps.fonttype": 42,
        "axes.linewidth": 0.6, "lines.linewidth": 1.1, "lines.markersize": 3.5, "patch.linewidth": 0.5,
        "xtick.major.width": 0.6, "ytick.major.width": 0.6, "xtick.major.size": 2.5, "ytick.major.size": 2.5,
        "grid.linewidth": 0.4, "legend.frameon": False, "legend.handlelength": 2.2,
        "figure.constrained_layout.h_pad": 0.02, "figure.constrained_layout.w_pad": 0.02,
        "savefig.dpi": 300 if size != "screen" else 100,
    })


# The most panels side by side across a page; more go two to a row (a
# heatmap's colour bar and its labels need the room).
PAGE_ROW = 3


def panels(plt, count, screen, panel_height, size=None, **options):
    """A figure of `count` panels: side by side on the screen (`screen` is
    its (width, height) in inches) and on a page (in one row of at most
    PAGE_ROW, else two to a row), one above the other in a column, each
    `panel_height` inches high on paper. Returns the figure and the list of
    axes."""
    size = size or SIZE
    if size == "screen":
        rows, columns, width, height = 1, count, screen[0], screen[1]
    elif size == "page":
        columns = count if count <= PAGE_ROW else 2
        rows, width = -(-count // columns), WIDTHS["page"]
        height = panel_height * rows
    else:
        rows, columns, width = count, 1, WIDTHS["column"]
        height = panel_height * count
    figure, axes = plt.subplots(rows, columns, figsize=(width, height), squeeze=False, layout="constrained",
                                **options)
    axes = list(axes.ravel())
    for spare in axes[count:]:
        spare.remove()
    return figure, axes[:count]


# One line of a legend in the smallest type, in inches (7 pt and its leading).
LEGEND_LINE_IN = SMALLEST_PT * 1.5 / 72


def legend_columns(labels, width, fontsize=SMALLEST_PT):
    """How many legend columns of these labels fit across `width` inches:
    a character taken as 0.6 em, each entry with its handle and the spacing
    between columns (legend.handlelength and columnspacing in em)."""
    import matplotlib

    em = fontsize / 72
    handle = matplotlib.rcParams["legend.handlelength"] + matplotlib.rcParams["legend.handletextpad"]
    entry = (max(len(text) for text in labels) * 0.6 + handle + matplotlib.rcParams["legend.columnspacing"]) * em
    return max(1, min(len(labels), int(width // entry)))


def figure_grid(plt, rows, columns, width, row_height, legend_lines=0, **options):
    """A figure `width` inches wide of rows x columns panels, each row
    `row_height` inches high; with `legend_lines`, a row under the panels as
    high as that many lines of a legend, the key (axes drawn off), so that
    the legend takes none of the panels' width. Returns the figure, the axes
    (rows x columns) and the key (None without)."""
    key_height = legend_lines * LEGEND_LINE_IN + 0.05 if legend_lines else 0.0
    figure = plt.figure(figsize=(width, row_height * rows + key_height), layout="constrained")
    if not legend_lines:
        return figure, figure.add_gridspec(rows, columns).subplots(squeeze=False, **options), None
    grid = figure.add_gridspec(2, 1, height_ratios=[row_height * rows, key_height])
    axes = grid[0].subgridspec(rows, columns).subplots(squeeze=False, **options)
    key = figure.add_subplot(grid[1])
    key.axis("off")
    return figure, axes, key


def legend_lines(labels, width):
    """The lines a legend of these labels takes across `width` inches."""
    return -(-len(labels) // legend_columns(labels, width))


def legend_below(figure, key, handles):
    """The legend of `handles` in the key under the panels (figure_grid),
    in as many columns as fit across the figure."""
    labels = [handle.get_label() for handle in handles]
    key.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, 1.0), borderaxespad=0,
               ncol=legend_columns(labels, figure.get_figwidth()))


def series_style(index, line_style=None):
    """Colour, marker and line style of the series of this index."""
    return dict(color=SERIES_COLOURS[index % len(SERIES_COLOURS)], marker=MARKERS[index % len(MARKERS)],
                linestyle=line_style or LINE_STYLES[index // len(SERIES_COLOURS) % len(LINE_STYLES)])


# --- Colour distances -------------------------------------------------------

def lab(colour):
    """CIELAB (D65) of a matplotlib colour."""
    import matplotlib.colors

    def linear(c):
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = (linear(c) for c in matplotlib.colors.to_rgb(colour))
    x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047
    y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b
    z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883

    def f(t):
        return t ** (1 / 3) if t > (6 / 29) ** 3 else t / (3 * (6 / 29) ** 2) + 4 / 29

    return (116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z)))


def hex_colour(colour):
    """A matplotlib colour as #rrggbb."""
    import matplotlib.colors

    return matplotlib.colors.to_hex(colour)


def distance(a, b):
    """CIE76 colour difference (Euclidean distance in CIELAB)."""
    return math.dist(lab(a), lab(b))


def closest_pair(colours):
    """The least distance between two of `colours` (inf for fewer than two)."""
    points = [lab(c) for c in colours]
    return min((math.dist(a, b) for a, b in itertools.combinations(points, 2)), default=math.inf)


def task_colours(count):
    """`count` colours for the tasks of a Gantt chart, as far apart as can be:
    the six light Okabe-Ito colours first, then each next colour the one of an
    sRGB grid (11 levels a channel; CIELAB lightness 55 to 90, so that black
    names stay legible, and chroma at least 20, so that no task is grey like
    the marks of other kinds) farthest in CIELAB from those chosen. 20 tasks are at least
    33 apart, 40 at least 23."""
    seeds = [c for c in SERIES_COLOURS if c not in ("#000000", "#0072B2")]
    chosen = seeds[:count]
    if count <= len(seeds):
        return chosen
    levels = [i / 10 for i in range(11)]
    candidates = [(rgb, lab(rgb)) for rgb in itertools.product(levels, repeat=3)]
    candidates = [(rgb, point) for rgb, point in candidates
                  if 55 <= point[0] <= 90 and math.hypot(point[1], point[2]) >= 20]
    nearest = [min(math.dist(point, lab(c)) for c in chosen) for _, point in candidates]
    while len(chosen) < count:
        best = max(range(len(candidates)), key=lambda i: nearest[i])
        rgb, point = candidates[best]
        chosen.append(rgb)
        nearest = [min(d, math.dist(p, point)) for d, (_, p) in zip(nearest, candidates)]
    return chosen


def text_colour(background):
    """Black or white, whichever reads better on `background`."""
    return "black" if lab(background)[0] > 50 else "white"


# --- Colour scales in classes ----------------------------------------------

def class_edges(values, counts):
    """The edges of the classes of the positive magnitudes of `values`, the
    last one above the largest: for counts 1, 2, 3, 5, 10, 20, 50, ... (so
    that 0, 1 and 2 each have a class of their own); else steps of 1, 2, 5
    a decade (1, 3 beyond four decades, one a decade beyond eight), the
    first at or below the smallest magnitude."""
    import numpy

    positive = sorted(abs(float(v)) for v in numpy.ravel(values) if v == v and v != 0)
    if not positive:
        return [1.0, 2.0]
    low, high = positive[0], positive[-1]
    if counts:
        sequence = sorted({1.0, 2.0, 3.0} | {m * 10.0 ** e for e in range(0, 15) for m in (5, 10, 20)})
    else:
        decades = math.log10(high / low)
        mantissas = (1, 2, 5) if decades <= 4 else (1, 3) if decades <= 8 else (1,)
        exponent = math.floor(math.log10(low))
        sequence = [float("%.12g" % (m * 10.0 ** e)) for e in range(exponent, exponent + 40) for m in mantissas]
        sequence = sequence[max(i for i, edge in enumerate(sequence) if edge <= low * (1 + 1e-12)):]
    inside = [edge for edge in sequence if edge <= high]
    return inside + [sequence[len(inside)]]


def classes(values, edges, np):
    """Each value's class: 0 for 0, +-(k + 1) for a magnitude in
    [edges[k], edges[k + 1]); NaN stays NaN. Every magnitude lies below the
    last edge."""
    values = np.asarray(values, dtype=float)
    magnitude = np.abs(values)
    index = np.searchsorted(np.asarray(edges), magnitude, side="right").astype(float)
    result = np.sign(values) * index
    result[~np.isfinite(values)] = np.nan
    return result


def class_labels(edges, counts):
    """The text of each positive class: "1", "3\u20134" (3 to 4) for counts,
    "0.5\u20131" (from 0.5 up to 1) for other values."""
    labels = []
    for low, high in zip(edges, edges[1:]):
        if counts:
            labels.append("%g" % low if high - 1 == low else "%g\u2013%g" % (low, high - 1))
        else:
            labels.append("%g\u2013%g" % (low, high))
    return labels


def negative_label(label):
    """The label of a class below 0 from that of its mirror above 0."""
    return "-(%s)" % label if "\u2013" in label else "-" + label


def class_colours(count, diverging):
    """The colours of classes 1..count (and -1..-count when diverging),
    with 0 white: sequential light to dark (viridis reversed), diverging blue
    below 0 and red above (RdBu reversed), equally strong at +-k."""
    import matplotlib

    if diverging:
        cmap = matplotlib.colormaps["RdBu_r"]
        above = [cmap(0.5 + 0.5 * (0.25 + 0.75 * k / count)) for k in range(1, count + 1)]
        below = [cmap(0.5 - 0.5 * (0.25 + 0.75 * k / count)) for k in range(1, count + 1)]
        return below, above
    cmap = matplotlib.colormaps["viridis_r"]
    return [], [cmap(0.08 + 0.92 * (k - 1) / max(1, count - 1)) for k in range(1, count + 1)]


def class_scale(values, counts, diverging, np):
    """What a heatmap needs to draw `values` in classes: the edges, a
    colormap and norm over the classes present (lowest to highest, 0 white),
    and the ticks and labels of its colour bar (at each class's middle)."""
    import matplotlib.colors

    edges = class_edges(values, counts)
    k = classes(values, edges, np)
    finite = k[np.isfinite(k)]
    low = int(finite.min()) if finite.size else 0
    high = int(finite.max()) if finite.size else 0
    low, high = min(low, 0), max(high, 0)
    below, above = class_colours(len(edges) - 1, diverging)
    labels = class_labels(edges, counts)
    shown = range(low, high + 1)
    colours = [below[-c - 1] if c < 0 else above[c - 1] if c > 0 else "white" for c in shown]
    texts = [negative_label(labels[-c - 1]) if c < 0 else labels[c - 1] if c > 0 else "0" for c in shown]
    cmap = matplotlib.colors.ListedColormap(colours)
    norm = matplotlib.colors.BoundaryNorm([c - 0.5 for c in shown] + [high + 0.5], len(colours))
    return dict(classes=k, cmap=cmap, norm=norm, ticks=list(shown), labels=texts, edges=edges)


# --- Text that never overlaps ------------------------------------------------

def drawn_texts(figure):
    """The text artists a draw of `figure` paints, each with its box in
    display pixels: everything the renderer is asked to write."""
    import matplotlib.backends.backend_agg as agg

    seen = []
    original = agg.RendererAgg.draw_text

    def recording(renderer, gc, x, y, s, prop, angle, ismath=False, mtext=None):
        if mtext is not None and s.strip():
            seen.append(mtext)
        return original(renderer, gc, x, y, s, prop, angle, ismath=ismath, mtext=mtext)

    agg.RendererAgg.draw_text = recording
    try:
        figure.canvas.draw()
    finally:
        agg.RendererAgg.draw_text = original
    renderer = figure.canvas.get_renderer()
    return [(text, text.get_window_extent(renderer)) for text in seen]


def overlaps(a, b, slack=0.5):
    """Whether two boxes (display pixels) overlap by more than `slack` pixels both ways."""
    return (min(a.x1, b.x1) - max(a.x0, b.x0) > slack) and (min(a.y1, b.y1) - max(a.y0, b.y0) > slack)


def thin_tick_labels(figure):
    """Hides tick labels that would overlap the one kept before them on
    their axis, for every axis of `figure` (colour bars included)."""
    renderer = figure.canvas.get_renderer()
    figure.canvas.draw()
    for axes in figure.axes:
        for axis in (axes.xaxis, axes.yaxis):
            kept = None
            labels = [t for t in axis.get_ticklabels() if t.get_visible() and t.get_text().strip()]
            horizontal = axis is axes.xaxis
            labels.sort(key=lambda t: t.get_window_extent(renderer).x0 if horizontal
                        else t.get_window_extent(renderer).y0)
            for label in labels:
                box = label.get_window_extent(renderer).expanded(1.15, 1.0)
                if kept is not None and overlaps(kept, box, slack=0):
                    label.set_visible(False)
                else:
                    kept = box


# Where a label goes around its point, in points: above, below, right, left,
# then the four diagonals, then the same farther out.
AROUND = [((0, 1), "center", "bottom"), ((0, -1), "center", "top"), ((1, 0), "left", "center"),
          ((-1, 0), "right", "center"), ((1, 1), "left", "bottom"), ((-1, 1), "right", "bottom"),
          ((1, -1), "left", "top"), ((-1, -1), "right", "top")]


def place_labels(figure, axis, labels, bars=(), marker_pt=4.0, fontsize=SMALLEST_PT):
    """Writes each (x, y, text, colour) of `labels` beside its point, at the
    first place around it where its box (as the renderer measures it) stays
    inside the axes and overlaps neither a label placed before, nor any of
    the points, nor any of the vertical `bars` ((x, low, high): error bars).
    Freezes the layout first, so that the boxes stay where they were
    measured. Returns the labels that found no place (not written)."""
    figure.canvas.draw()
    figure.set_layout_engine("none")
    renderer = figure.canvas.get_renderer()
    scale = figure.dpi / 72.0
    inside = axis.get_window_extent(renderer)
    import matplotlib.transforms as transforms

    half = marker_pt / 2 * scale
    points = [axis.transData.transform((x, y)) for x, y, _, _ in labels]
    taken = [transforms.Bbox.from_extents(px - half, py - half, px + half, py + half) for px, py in points]
    for x, low, high in bars:
        (px, p0), (_, p1) = axis.transData.transform([(x, low), (x, high)])
        taken.append(transforms.Bbox.from_extents(px - scale, min(p0, p1), px + scale, max(p0, p1)))
    left_out = []
    for x, y, text, colour in labels:
        for distance, ((dx, dy), ha, va) in itertools.product((3.0, 8.0, 14.0), AROUND):
            artist = axis.annotate(text, (x, y), xytext=(dx * distance, dy * distance), textcoords="offset points",
                                   ha=ha, va=va, fontsize=fontsize, color=colour, annotation_clip=False,
                                   bbox=dict(boxstyle="square,pad=0.1", facecolor="white", edgecolor="none",
                                             alpha=0.8))
            # The box with its white ground, which lies over lines but never over another label.
            box = artist.get_window_extent(renderer).expanded(1.0, 1.0).padded(0.1 * fontsize * scale)
            if (box.x0 >= inside.x0 and box.x1 <= inside.x1 and box.y0 >= inside.y0 and box.y1 <= inside.y1
                    and not any(overlaps(box, other, slack=0) for other in taken)):
                taken.append(box)
                break
            artist.remove()
        else:
            left_out.append((x, y, text, colour))
    return left_out


def log_floor(values, np):
    """Where the zeros of `values` go on a log axis: a band a decade step
    under the smallest positive value; returns (bottom, top, zero), the
    band's edges and the y at which to draw a 0."""
    values = np.asarray(values, dtype=float)
    positive = values[np.isfinite(values) & (values > 0)]
    low = positive.min() if positive.size else 1.0
    top = 10 ** math.floor(math.log10(low))
    bottom = top / 10 ** 0.6
    return bottom, top, math.sqrt(top * bottom)


def mark_floor(axis, floor, label="0"):
    """Shades the band of `floor` (from log_floor) on a log axis drawn
    already, and names it `label` among the decades' ticks."""
    import matplotlib.ticker

    bottom, top, zero = floor
    axis.set_yscale("log")
    axis.axhspan(bottom, top, facecolor="0.9", edgecolor="none", zorder=0)
    axis.axhline(top, color="0.55", linewidth=0.5, linestyle=(0, (2, 2)), zorder=0.5)
    high = axis.get_ylim()[1]
    axis.set_ylim(bottom, high)
    ticks = [10.0 ** e for e in range(round(math.log10(top)), math.floor(math.log10(high)) + 1)]
    axis.yaxis.set_major_locator(matplotlib.ticker.FixedLocator([zero] + ticks))
    axis.yaxis.set_major_formatter(matplotlib.ticker.FixedFormatter([label] + ["%g" % t for t in ticks]))
    axis.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())


def caption(figure, text):
    """Lines of text under the figure that state what it shows (its
    configuration), wrapped to the figure's width; call it before the
    figure is first drawn."""
    import textwrap

    # About 0.56 em a character on average.
    per_line = int(figure.get_figwidth() * 72 / (0.56 * SMALLEST_PT))
    lines = textwrap.wrap(text, per_line)
    # The figure grows by the caption's height, so that the panels keep theirs.
    figure.set_figheight(figure.get_figheight() + len(lines) * SMALLEST_PT * 1.2 / 72)
    figure.supxlabel("\n".join(lines), fontsize=SMALLEST_PT)


def save(figure, path, size=None, format=None):
    """Writes `figure` to `path` as `format` (by default the path's ending:
    svg, pdf or png) and says where. At the paper sizes the page keeps the
    figure's width; on the screen it is cut to what is drawn."""
    format = format or path.rsplit(".", 1)[-1]
    size = size or SIZE
    thin_tick_labels(figure)
    # No creation date, so that the same data gives the same file.
    metadata = {"svg": {"Date": None}, "pdf": {"CreationDate": None}}.get(format, {})
    figure.savefig(path, format=format, bbox_inches="tight" if size == "screen" else None, metadata=metadata)
    print("Wrote %s" % path)
