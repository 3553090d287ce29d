#!/usr/bin/python3
"""scripts/report.py: the page it writes, read as text and opened in
headless Chromium as a colleague would open it (a screenshot that is not
blank, a DOM with every figure and table, no network request)."""

import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

from script_test_support import EXAMPLE, ScriptTest

SWEEP = ("-s", "-i", EXAMPLE, "-m", "4", "-Hmin", "1", "-Hmax", "3", "-Hstep", "1", "-Tmin", "4", "-Tmax",
         "20", "-Tstep", "8", "-p", "0.5", "-seed", "1", "-horizon", "1000", "-jobs", "1")
BATCH = ("-a", "-utilMin", "0.3", "-utilMax", "0.7", "-utilStep", "0.4", "-Mmin", "2", "-Mmax", "2", "-Mstep",
         "1", "-tminset", "10", "-tmaxset", "100", "-n", "6", "-taskSets", "5", "-Hmin", "1", "-Hmax", "2",
         "-Hstep", "1", "-Tmin", "5", "-Tmax", "10", "-Tstep", "5", "-p", "0.5", "-horizon", "500", "-seed", "4",
         "-jobs", "1")
CHROMIUM = shutil.which("chromium")


def chromium(url, *options):
    """Runs headless Chromium on `url` with a profile of its own; names that
    resolve to nothing, so that nothing it does leaves this machine.
    Returns its standard output and the network log it wrote."""
    with tempfile.TemporaryDirectory(prefix="smsweep-chromium-") as profile:
        log = os.path.join(profile, "net.json")
        command = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--user-data-dir=" + os.path.join(profile, "p"),
                   "--host-resolver-rules=MAP * ~NOTFOUND", "--log-net-log=" + log, *options, url]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
        with open(log) as f:
            text = f.read()
    # A log cut short at exit lacks its closing brackets.
    net = json.loads(text if text.rstrip().endswith("}") else text.rstrip().rstrip(",") + "]}")
    return done.stdout, net


def page_requests(net):
    """The URLs a page asked for over the network: the requests of the log
    with an origin as initiator (the browser's own have none)."""
    types = {number: name for name, number in net["constants"]["logEventTypes"].items()}
    urls = []
    for event in net["events"]:
        params = event.get("params", {})
        if (types.get(event["type"]) == "URL_REQUEST_START_JOB" and "url" in params
                and params.get("initiator") != "not an origin"):
            urls.append(params.get("url"))
    return urls


def not_blank(png):
    """The share of a screenshot's pixels that are not the page's white."""
    import matplotlib.image

    pixels = matplotlib.image.imread(png)[:, :, :3]
    return float((pixels.min(axis=2) < 0.9).mean())


class ReportTest(ScriptTest):
    def report(self, args, results):
        self.run_program(*args, "-o", results)
        out = self.run_script("report.py", results, "-o", "report").stdout
        self.assertEqual(out, "Wrote report/index.html\n")
        with open(self.path("report/index.html")) as f:
            return f.read()

    def assert_self_contained(self, page):
        figures = sorted(f for f in os.listdir(self.path("report/figures")) if f.endswith(".svg"))
        tables = sorted(f for f in os.listdir(self.path("report/figures")) if f.endswith(".csv"))
        self.assertEqual(page.count("<svg"), len(figures))
        for name in figures:
            self.assertIn('<figure id="figure-%s">' % name[:-4], page)
        for name in tables:
            self.assertIn("<caption>%s</caption>" % name, page)
        # Nothing to fetch: no src, no link, no script; the only URLs are the SVG namespaces.
        self.assertNotRegex(page, r"<(img|link|script|iframe)\b|\bsrc=|@import")
        self.assertEqual(set(re.findall(r"https?://[^\"' )]+", page)),
                         {"http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink"})
        self.assertNotRegex(page, r'href="(?!#)')
        ids = re.findall(r'\bid="([^"]+)"', page)
        self.assertEqual(len(ids), len(set(ids)), "two elements share an id")
        return figures, tables

    def test_report_of_a_sweep_traces_any_configuration_with_its_command(self):
        page = self.report(SWEEP, "sweep.csv")
        figures, _ = self.assert_self_contained(page)
        self.assertEqual(figures, ["dlmiss-heatmap.svg", "missratio-heatmap.svg", "paired-heatmap.svg",
                                   "wpiblock-heatmap.svg"])
        with open(self.path("sweep.csv.meta")) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                self.assertIn("<th class=\"text\">%s</th>" % key, page)
        # One row per configuration, each with its command; the one for H 2,
        # Theta 12 traces it and leaves the rows as they were.
        commands = re.findall(r"<td class=\"text\">([^<]*-trace [^<]*)</td>", page)
        with open(self.path("sweep.csv"), "rb") as f:
            rows = f.read()
        configurations = {tuple(line.split(b",")[6:8]) for line in rows.splitlines()[1:]}
        self.assertEqual(len(commands), len(configurations))
        self.assertIn((b"2", b"12.000000"), configurations)
        command = next(c for c in commands if "-traceH 2 -traceTheta 12 " in c)
        subprocess.run(shlex.split(command.replace("&quot;", '"')), cwd=self.dir, check=True, capture_output=True)
        with open(self.path("sweep.csv"), "rb") as f:
            self.assertEqual(f.read(), rows)
        with open(self.path("trace-H2-theta12.json")) as f:
            info = json.load(f)["otherData"]
        self.assertEqual((info["H"], info["theta"]), (2, 12))

    def test_report_of_a_batch_holds_its_tables_and_the_sets_left_out(self):
        page = self.report(BATCH, "batch.csv")
        figures, tables = self.assert_self_contained(page)
        self.assertEqual(figures, ["blocking.svg", "missratio.svg", "paired-heatmap.svg", "paired.svg",
                                   "schedulable.svg"])
        self.assertIn("schedulable.csv", tables)
        self.assertIn("blocking.csv", tables)
        self.assertIn('<h2 id="left-out">', page)
        self.assertNotIn('id="configurations"', page)
        # A file with no .meta beside it still gets its page, which says so.
        os.remove(self.path("batch.csv.meta"))
        self.run_script("report.py", "batch.csv", "-o", "report")
        with open(self.path("report/index.html")) as f:
            self.assertIn("No .meta record beside the file.", f.read())
        self.run_script("report.py", "absent.csv", "-o", "report", status=2)

    def test_report_of_a_merged_batch_is_that_of_the_batch_with_its_shards_named(self):
        whole = self.report(BATCH, "batch.csv")
        for shard in ("0/2", "1/2"):
            self.run_program(*BATCH, "-shard", shard, "-o", "shard%s.csv" % shard[0])
        self.run_program("-merge", "-o", "merged.csv", "-shardFiles", "shard1.csv", "shard0.csv")
        self.run_script("report.py", "merged.csv", "-o", "report")
        with open(self.path("report/index.html")) as f:
            merged = f.read()
        self.assert_self_contained(merged)
        self.assertIn('<th class="text">shards</th><td class="text">2</td>', merged)

        def figures(page):
            return re.findall(r"<figure.*?</figure>", page, flags=re.S)

        # The same rows give the same figures, byte for byte.
        self.assertEqual(figures(merged), figures(whole))

    @unittest.skipUnless(CHROMIUM or os.environ.get("CI"), "chromium is not installed (scripts/setup.sh --plotting)")
    def test_report_opens_in_a_browser_whole_and_without_the_network(self):
        self.assertIsNotNone(CHROMIUM, "chromium is not installed (scripts/setup.sh --plotting installs it)")
        page = self.report(BATCH, "batch.csv")
        figures, tables = self.assert_self_contained(page)
        url = "file://" + self.path("report/index.html")
        shot = self.path("shot.png")
        _, net = chromium(url, "--window-size=1200,2400", "--screenshot=" + shot)
        self.assertGreater(not_blank(shot), 0.02)
        self.assertEqual(page_requests(net), [])
        dom, net = chromium(url, "--dump-dom")
        self.assertEqual(dom.count("<svg"), len(figures))
        self.assertEqual(dom.count("<table"), len(tables) + 1)  # and the .meta record's
        for name in figures:
            self.assertIn('id="figure-%s"' % name[:-4], dom)
        self.assertEqual(page_requests(net), [])
        # The check sees a page that does ask for something (on this machine's own address).
        self.write("asks.html", '<p>x</p><img src="http://127.0.0.1:9/x.png">')
        _, net = chromium("file://" + self.path("asks.html"), "--dump-dom")
        self.assertEqual(page_requests(net), ["http://127.0.0.1:9/x.png"])


if __name__ == "__main__":
    unittest.main()
