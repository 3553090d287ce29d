#!/usr/bin/python3
"""Writes one self-contained page that shows what a run of smsweep did.

Usage: scripts/report.py RESULTS.csv -o DIR [--size column|page|screen]
                         [--program SMSWEEP]

DIR/index.html holds, with nothing fetched from elsewhere (the figures are
inline SVG, the styles inline, no script): what was run (the file's .meta
record: command, version, engine, seed, horizon, threads, host, start, end,
skips by reason), the figures of scripts/plot_results.py for the file, the
tables behind them (every CSV it writes, such as the share of task sets
without a miss with n and intervals, and the blocking), the task sets left
out and why (as plot_results.py reports them), and for a file of -s every
configuration of the sweep with its rows and the command that traces it.
The figures and tables also stay in DIR/figures. Works for files of -s
and -a and for merged batches; the page opens from the file system.
The SM policies are named and ordered as in scripts/plot_results.py
(scripts/kinds.py: --program, $SMSWEEP or smsweep on the PATH).
"""

import argparse
import csv
import html
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kinds  # noqa: E402
import plotting  # noqa: E402

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
# The .meta keys shown first, in this order; the others follow as written.
META_KEYS = ["command", "version", "mode", "engine", "seed", "horizon", "threads", "host", "start", "end",
             "status", "rows", "runs", "jobs", "taskSets", "skipped", "skip"]
TRACE_OPTIONS = {"-trace", "-traceH", "-traceTheta", "-traceLimit"}
STYLE = """
body { font: 14px/1.45 "DejaVu Sans", sans-serif; margin: 2em auto; max-width: 64em; padding: 0 1em;
       color: #1a1a1a; background: #fff; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 2em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.15em 0.5em; text-align: right; }
th { background: #f0f0f0; } td.text, th.text { text-align: left; }
figure { margin: 1em 0 2em; } figure svg { max-width: 100%; height: auto; display: block; }
figcaption { font-size: 0.9em; color: #444; }
pre, code { font: 0.85em/1.4 "DejaVu Sans Mono", monospace; background: #f6f6f6; }
pre { padding: 0.6em; white-space: pre-wrap; word-break: break-all; }
"""


def read_meta(path):
    """The key=value lines of a .meta record, in order (repeated keys kept)."""
    pairs = []
    with open(path) as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                pairs.append((key, value))
    return pairs


def meta_table(pairs):
    order = {key: i for i, key in enumerate(META_KEYS)}
    rows = sorted(enumerate(pairs), key=lambda item: (order.get(item[1][0], len(order)), item[0]))
    cells = "".join('<tr><th class="text">%s</th><td class="text">%s</td></tr>'
                    % (html.escape(k), "<code>%s</code>" % html.escape(v) if k == "command" else html.escape(v))
                    for _, (k, v) in rows)
    return '<table class="meta">%s</table>' % cells


def table_html(header, rows, caption=None):
    """A table of text cells; numbers are aligned right, words left."""
    def cell(tag, value):
        numeric = re.fullmatch(r"-?[0-9.eE+-]+|nan", value) is not None
        return "<%s%s>%s</%s>" % (tag, "" if numeric else ' class="text"', html.escape(value), tag)

    head = "<tr>%s</tr>" % "".join(cell("th", h) for h in header)
    body = "".join("<tr>%s</tr>" % "".join(cell("td", v) for v in row) for row in rows)
    title = "<caption>%s</caption>" % html.escape(caption) if caption else ""
    return "<table>%s<thead>%s</thead><tbody>%s</tbody></table>" % (title, head, body)


def csv_table(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return table_html(rows[0], rows[1:], os.path.basename(path)) if rows else ""


def inline_svg(path, prefix):
    """The SVG of `path` for a page: without its XML prologue and metadata,
    its ids prefixed so that figures of one page never share one."""
    with open(path) as f:
        text = f.read()
    text = text[text.index("<svg"):]
    text = re.sub(r"<metadata>.*?</metadata>", "", text, flags=re.S)
    text = re.sub(r'\bid="([^"]+)"', lambda m: 'id="%s-%s"' % (prefix, m.group(1)), text)
    text = re.sub(r'href="#([^"]+)"', lambda m: 'href="#%s-%s"' % (prefix, m.group(1)), text)
    return re.sub(r"url\(#([^)]+)\)", lambda m: "url(#%s-%s)" % (prefix, m.group(1)), text)


def trace_command(command, h, theta):
    """The recorded command with the options that trace configuration (H,
    Theta) in place of any trace options it had."""
    words = command.split(" ")
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
            continue
        if word in TRACE_OPTIONS:
            skip = True
            continue
        kept.append(word)
    name = "trace-H%s-theta%s.json" % (h, theta)
    return " ".join(kept + ["-traceH", h, "-traceTheta", theta, "-trace", name])


def decimal(text):
    """A number of the results file as typed on a command line ("26.000000" -> "26")."""
    return text.rstrip("0").rstrip(".") if "." in text else text


def sweep_configurations(results, command, known=None):
    """For a file of -s: per H and Theta, each policy's misses and worst
    blocking (the policies of the file, in the order of `known`, the kinds
    of the program), and the command that traces that configuration."""
    with open(results, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows or float(rows[0]["Tmin"]) != -1:
        return ""
    by_configuration = {}
    for row in rows:
        by_configuration.setdefault((decimal(row["H"]), decimal(row["Theta"])), {})[decimal(row["SMLP"])] = row
    smlps = [str(value) for value, _ in kinds.policies({int(row["SMLP"]) for row in rows}, known)]
    header = (["H", "Theta (ms)"] + ["dlmiss SMLP %s" % p for p in smlps] + ["wpiblock SMLP %s (ms)" % p for p in smlps]
              + ["command that traces it"])
    lines = []
    for (h, theta), policies in sorted(by_configuration.items(), key=lambda kv: (int(kv[0][0]), float(kv[0][1]))):
        values = [policies.get(p, {}).get(c, "") for c in ("dlmiss", "wpiblock") for p in smlps]
        lines.append([h, theta] + values + [trace_command(command, h, theta) if command else ""])
    return ("<h2 id=\"configurations\">Configurations of the sweep</h2>"
            "<p>Tracing a configuration within the same sweep leaves its rows as they are; "
            "<code>scripts/gantt.py TRACE -o FILE</code> draws the trace.</p>" + table_html(header, lines))


def run_plots(results, figures, size, program=None):
    """Runs plot_results.py into `figures` (its policies named by `program`,
    when given); returns what it printed."""
    command = [sys.executable, os.path.join(SCRIPTS, "plot_results.py"), results, "-o", figures,
               "--format", "svg", "--size", size] + (["--program", program] if program else [])
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        sys.exit(done.returncode)
    return done.stdout


def left_out(printed):
    """The lines of plot_results.py's report that say which task sets were
    left out and why, with the tables that follow them."""
    lines = printed.splitlines()
    kept, inside = [], False
    for line in lines:
        if ("task sets have no row" in line or " task sets left out at " in line
                or line.startswith("Every task set has a row")):
            kept.append(line)
            inside = line.endswith(":")
        elif inside and not line.startswith("Wrote ") and not line.startswith("SMLP"):
            kept.append(line)
        else:
            inside = False
    return "\n".join(kept)


def page(results, meta, figures, printed, known=None):
    name = os.path.basename(results)
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             "<title>%s: smsweep results</title>" % html.escape(name), "<style>%s</style></head><body>" % STYLE,
             "<h1>Results of <code>%s</code></h1>" % html.escape(name), '<h2 id="run">What was run</h2>']
    parts.append(meta_table(meta) if meta else "<p>No .meta record beside the file.</p>")
    svgs = sorted(f for f in os.listdir(figures) if f.endswith(".svg"))
    parts.append('<h2 id="figures">Figures</h2>')
    for index, svg in enumerate(svgs):
        parts.append('<figure id="figure-%s">%s<figcaption>%s</figcaption></figure>'
                     % (html.escape(svg[:-4]), inline_svg(os.path.join(figures, svg), "f%d" % index),
                        html.escape(svg)))
    tables = sorted(f for f in os.listdir(figures) if f.endswith(".csv"))
    if tables:
        parts.append('<h2 id="tables">Tables behind the figures</h2>')
        parts += [csv_table(os.path.join(figures, t)) for t in tables]
    parts.append('<h2 id="left-out">Task sets left out</h2>')
    note = left_out(printed)
    parts.append("<pre>%s</pre>" % html.escape(note) if note else
                 "<p>None: every task set has a row at every configuration drawn.</p>")
    command = dict(meta).get("command", "")
    parts.append(sweep_configurations(results, command, known))
    parts.append("</body></html>\n")
    return "\n".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("results")
    parser.add_argument("-o", dest="directory", required=True, help="folder of index.html (made if missing)")
    parser.add_argument("--size", choices=plotting.SIZES, default="page", help="width of the figures at print")
    kinds.add_argument(parser)
    arguments = parser.parse_args()
    figures = os.path.join(arguments.directory, "figures")
    os.makedirs(figures, exist_ok=True)
    printed = run_plots(arguments.results, figures, arguments.size, arguments.program)
    meta_path = arguments.results + ".meta"
    meta = read_meta(meta_path) if os.path.exists(meta_path) else []
    text = page(arguments.results, meta, figures, printed, kinds.read(arguments.program))
    target = os.path.join(arguments.directory, "index.html")
    # Written whole under another name first, so index.html is never half a page.
    with open(target + ".tmp", "w") as f:
        f.write(text)
    os.replace(target + ".tmp", target)
    print("Wrote %s" % target)


if __name__ == "__main__":
    main()
