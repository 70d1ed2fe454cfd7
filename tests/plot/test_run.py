"""Whole runs of nuvex-plot on Nuvex's own tables: every picture made, a
valid image of the size asked for, the directory put in place whole or not
at all, and whatever was there before kept unless it is an earlier run's."""

import glob
import importlib
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from unittest import mock
import xml.etree.ElementTree as ET

from nuvex_plot import figures

SOURCE = os.environ.get("NUVEX_SOURCE_DIR", "")
SCRIPT = os.path.join(SOURCE, "src", "plot", "nuvex-plot")
EXAMPLE = os.path.join(SOURCE, "examples")

PER_POPULATION = {"qq": figures.SQUARE, "track": figures.WIDE,
                  "definetti": figures.TRIANGLE, "fis": figures.WIDE,
                  "ho-hs": figures.SQUARE}
FROM_SITES = {"fst-track": figures.WIDE, "f": figures.WIDE}


def nuvex(*args):
    subprocess.run([os.environ["NUVEX_BINARY"], "-q", *args], check=True)


def plot(*args, script=SCRIPT):
    return subprocess.run([script, *args], capture_output=True, text=True)


def image_size(path, fmt):
    """Width and height (pixels for PNG, points for SVG and PDF), after
    checking that the file is a whole image of its format."""
    with open(path, "rb") as f:
        data = f.read()
    if fmt == "png":
        assert data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature"
        assert data[12:16] == b"IHDR", "PNG header chunk"
        assert data[-8:-4] == b"IEND", "PNG end chunk"
        return struct.unpack(">II", data[16:24])
    if fmt == "svg":
        root = ET.fromstring(data)
        assert root.tag == "{http://www.w3.org/2000/svg}svg", root.tag
        return tuple(float(root.get(k).removesuffix("pt")) for k in ("width", "height"))
    assert data.startswith(b"%PDF-"), "PDF signature"
    assert data.rstrip().endswith(b"%%EOF"), "PDF end"
    box = re.search(rb"/MediaBox \[ *0 0 ([\d.]+) ([\d.]+) *\]", data)
    return float(box.group(1)), float(box.group(2))


class Run(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.pops = cls.path("pops.tsv")
        cls.sites = cls.path("sites.tsv")
        nuvex(os.path.join(EXAMPLE, "hapmap-chr10-100.vcf"),
              "--popmap", os.path.join(EXAMPLE, "hapmap-chr10.popmap"),
              "-t", cls.pops, "-s", cls.sites)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir.name, name)

    def assert_pictures(self, out, fmt, populations, with_sites=True):
        want = {f"{kind}-{pop}.{fmt}": size for pop in populations
                for kind, size in PER_POPULATION.items()}
        if with_sites:
            want.update({f"{kind}-sites.{fmt}": size for kind, size in FROM_SITES.items()})
        made = set(os.listdir(out)) - {"index.html", ".nuvex-plot"}
        self.assertEqual(made, set(want))
        scale = figures.DPI if fmt == "png" else 72
        for name, (w, h) in want.items():
            with self.subTest(name):
                got = image_size(os.path.join(out, name), fmt)
                if fmt == "png":
                    self.assertEqual(got, (round(w * scale), round(h * scale)))
                else:
                    self.assertAlmostEqual(got[0], w * scale, places=2)
                    self.assertAlmostEqual(got[1], h * scale, places=2)
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            index = f.read()
        shown = set(re.findall(r'(?:src|data)="([^"]+)"', index))
        self.assertEqual(shown, set(want))
        self.assertEqual(len(re.findall("<figcaption>", index)), len(want))
        self.assertEqual(glob.glob(out + ".nuvex-*"), [], "nothing left beside")

    def test_example_in_every_format(self):
        for fmt in ("png", "svg", "pdf"):
            with self.subTest(fmt):
                out = self.path(f"example-{fmt}")
                done = plot("--pops", self.pops, "--sites", self.sites, "-o", out,
                            "--format", fmt)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assert_pictures(out, fmt, ["CEU", "ASN"])

    def test_generated_vcf_compressed_tables(self):
        vcf, popmap = self.path("gen.vcf"), self.path("gen.popmap")
        with open(vcf, "w") as f:
            subprocess.run([os.environ["NUVEX_GENERATE_SAMPLE"], "3", "30", "400",
                            "--missing", "0.02", "--multi", "0.1", "--vcf",
                            "--popmap", popmap], stdout=f, check=True)
        pops, sites = self.path("gen-pops.tsv.gz"), self.path("gen-sites.tsv.gz")
        nuvex(vcf, "--popmap", popmap, "-t", self.path("gen-pops.tsv"),
              "-s", self.path("gen-sites.tsv"))
        subprocess.run(["gzip", "-f", self.path("gen-pops.tsv"), self.path("gen-sites.tsv")],
                       check=True)
        out = self.path("generated")
        done = plot("--pops", pops, "--sites", sites, "-o", out)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(popmap) as f:
            populations = list(dict.fromkeys(line.split()[1] for line in f))
        self.assertEqual(len(populations), 3)
        self.assert_pictures(out, "png", populations)

    def test_population_with_nothing_to_plot_is_left_out_with_a_note(self):
        # No exact test anywhere: no QQ plot, no track; and a population
        # whose only row has one allele: no de Finetti diagram either.
        pops = self.path("no-exact.tsv")
        nuvex(os.path.join(EXAMPLE, "hapmap-chr10-100.vcf"),
              "--popmap", os.path.join(EXAMPLE, "hapmap-chr10.popmap"),
              "--no-exact", "-t", pops)
        with open(pops) as f:
            lines = f.readlines()
        header = lines[0].split("\t")
        pop, alleles = header.index("pop"), header.index("n_alleles")
        kept = [line for line in lines[1:] if line.split("\t")[pop] == "CEU"
                or line.split("\t")[alleles] == "1"]
        self.assertEqual(sum(1 for line in kept if "\tASN\t" in line), 1)
        with open(pops, "w") as f:
            f.writelines(lines[:1] + kept)
        out = self.path("nothing")
        done = plot("--pops", pops, "-o", out)
        self.assertEqual(done.returncode, 0, done.stderr)
        notes = done.stderr.splitlines()
        self.assertIn("nuvex-plot: note: population ASN: de Finetti diagram of the "
                      "two-allele sites left out: no two-allele site", notes)
        self.assertIn("nuvex-plot: note: population ASN: distribution of the per-site "
                      "Fis left out: no site with a defined Fis", notes)
        for pop in ("CEU", "ASN"):
            self.assertIn(f"nuvex-plot: note: population {pop}: QQ plot of the exact "
                          "test's p values with the 95% band left out: no exact test "
                          "(p_exact is NA on every row)", notes)
        self.assertEqual(sorted(os.listdir(out)),
                         [".nuvex-plot", "definetti-CEU.png", "fis-CEU.png",
                          "ho-hs-ASN.png", "ho-hs-CEU.png", "index.html"])
        quiet = plot("--pops", pops, "-o", out, "-q")
        self.assertEqual((quiet.returncode, quiet.stderr), (0, ""))

    def test_pairwise_matrices_without_the_other_tables(self):
        vcf, popmap = self.path("four.vcf"), self.path("four.popmap")
        with open(vcf, "w") as f:
            subprocess.run([os.environ["NUVEX_GENERATE_SAMPLE"], "4", "15", "200", "--vcf",
                            "--popmap", popmap], stdout=f, check=True)
        pairwise = self.path("pairwise.tsv")
        nuvex(vcf, "--popmap", popmap, "--pairwise", pairwise)
        out = self.path("pairwise-pictures")
        done = plot("--pairwise", pairwise, "-o", out)
        self.assertEqual(done.returncode, 0, done.stderr)
        want = {"pairwise-fst_wc-populations.png", "pairwise-fst_hudson-populations.png"}
        self.assertEqual(set(os.listdir(out)) - {"index.html", ".nuvex-plot"}, want)
        for name in want:
            width, height = image_size(os.path.join(out, name), "png")
            self.assertGreater(width, height)
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            index = f.read()
        self.assertIn("6 pairs of 4 populations ordered by average-linkage clustering", index)
        nothing = plot("-o", self.path("no-table"))
        self.assertEqual(nothing.returncode, 2)
        self.assertIn("give a table to draw", nothing.stderr)

    def test_only_polymorphic_sites_are_tests_and_small_samples_take_the_mid_p(self):
        # Three individuals each: a two-allele site's exact p is 1 at most
        # tables, and monomorphic sites are no tests at all.
        vcf = self.path("small.vcf")
        samples = [f"S{i}" for i in range(6)]
        lines = ["##fileformat=VCFv4.2", "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"GT\">",
                 "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(samples)]
        calls = ["0/0\t0/1\t1/1", "0/1\t0/1\t0/0", "0/0\t0/0\t0/1", "0/0\t0/0\t0/0"]
        for k in range(40):
            one, two = calls[k % 4], calls[(k + 1) % 4]
            lines.append(f"1\t{100 + k}\t.\tA\tG\t.\tPASS\t.\tGT\t{one}\t{two}")
        with open(vcf, "w") as f:
            f.write("\n".join(lines) + "\n")
        popmap = self.path("small.popmap")
        with open(popmap, "w") as f:
            f.write("".join(f"{s}\t{'P' if i < 3 else 'Q'}\n" for i, s in enumerate(samples)))
        pops = self.path("small-pops.tsv")
        nuvex(vcf, "--popmap", popmap, "-t", pops)
        with open(pops) as f:
            rows = [line.split("\t") for line in f]
        header = rows[0]
        polymorphic = sum(1 for r in rows[1:] if r[header.index("pop")] == "P"
                          and int(r[header.index("n_alleles")]) >= 2)
        self.assertLess(polymorphic, 40)
        out = self.path("small")
        done = plot("--pops", pops, "-o", out)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            index = f.read()
        self.assertIn(f"over {polymorphic:,} tests (median χ² of the mid-p values, 1 d.f.: "
                      "the median p is 1)", index)

    def test_bad_table_makes_no_directory(self):
        bad = self.path("bad.tsv")
        with open(self.pops) as f, open(bad, "w") as g:
            g.write(f.read().replace("\tp_exact\t", "\tp_value\t"))
        for args, says in [
                (["--pops", bad], f"nuvex-plot: {bad}: not a Nuvex population table: "
                                  "missing column p_exact"),
                (["--pops", self.pops, "--sites", self.pops],
                 f"nuvex-plot: {self.pops}: not a Nuvex site table: missing columns fst, f"),
                (["--pops", self.path("absent.tsv")], "absent.tsv"),
                (["--pops", self.pops, "--sites", self.other_sites()],
                 "are tables of different runs")]:
            with self.subTest(says):
                out = self.path("refused")
                done = plot(*args, "-o", out)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(says, done.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(glob.glob(out + ".nuvex-*"), [])

    def other_sites(self):
        """The site table of the same input with its first site left out."""
        path = self.path("other-sites.tsv")
        with open(self.sites) as f, open(path, "w") as g:
            lines = f.readlines()
            g.writelines(lines[:1] + lines[2:])
        return path

    def test_an_earlier_run_is_replaced_and_nothing_else(self):
        out = self.path("again")
        self.assertEqual(plot("--pops", self.pops, "--sites", self.sites, "-o", out).returncode, 0)
        os.chmod(out, 0o750)
        # Again without the site table: its pictures go with the old run.
        done = plot("--pops", self.pops, "-o", out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_pictures(out, "png", ["CEU", "ASN"], with_sites=False)
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o750)
        # A file of the user's in it: the directory is no longer the run's.
        mine = os.path.join(out, "my-notes.txt")
        with open(mine, "w") as f:
            f.write("keep me\n")
        before = sorted(os.listdir(out))
        done = plot("--pops", self.pops, "-o", out)
        self.assertEqual(done.returncode, 1)
        self.assertIn("holds files that nuvex-plot did not write", done.stderr)
        self.assertEqual(sorted(os.listdir(out)), before)
        self.assertEqual(glob.glob(out + ".nuvex-*"), [])

    def test_empty_directory_is_filled_and_a_file_is_kept(self):
        empty = self.path("empty-dir")
        os.mkdir(empty)
        done = plot("--pops", self.pops, "-o", empty)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_pictures(empty, "png", ["CEU", "ASN"], with_sites=False)
        a_file = self.path("a-file")
        with open(a_file, "w") as f:
            f.write("data\n")
        done = plot("--pops", self.pops, "-o", a_file)
        self.assertEqual(done.returncode, 1)
        self.assertIn("exists and is not a directory", done.stderr)
        with open(a_file) as f:
            self.assertEqual(f.read(), "data\n")

    def stop_a_run(self, sig, out):
        """Starts a run, sends sig once the directory beside is there (while
        it reads and draws), and returns the exit status."""
        run = subprocess.Popen([SCRIPT, "--pops", self.pops, "--sites", self.sites,
                                "-o", out], stderr=subprocess.DEVNULL)
        # A loaded machine may take long to start Python and its modules:
        # a signal sent before the handlers are in place would prove nothing.
        deadline = time.monotonic() + 300
        while not glob.glob(out + ".nuvex-partial-*") and run.poll() is None \
                and time.monotonic() < deadline:
            time.sleep(0.005)
        run.send_signal(sig)
        return run.wait()

    def test_a_run_stopped_by_a_signal_leaves_nothing(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name):
                # A directory of each signal's own, so that what one leaves
                # is not taken by the next for its run's.
                out = self.path(f"stopped-{sig.name}")
                # On a loaded machine the run may end before the signal is
                # sent: then it is whole, and the next attempt is stopped.
                for _ in range(5):
                    status = self.stop_a_run(sig, out)
                    if status != 0:
                        break
                    self.assert_pictures(out, "png", ["CEU", "ASN"])
                    shutil.rmtree(out)
                self.assertEqual(status, 128 + sig)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(glob.glob(out + ".nuvex-*"), [])

    def test_a_signal_handed_to_another_thread_is_held_while_the_directory_is_made_and_put_in_place(self):
        """The kernel may hand a signal to any thread that does not block it
        (numpy starts some): neither the partial directory made but not yet
        known to the clean-up, nor the finished one half put in place, is
        left by it. The signal is sent from a thread at those two moments."""
        run = importlib.import_module("nuvex_plot.main")
        picture_dir = importlib.import_module("nuvex_plot.picture_dir")

        def from_another_thread():
            sender = threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGTERM))
            sender.start()
            sender.join()

        real_mkdtemp = tempfile.mkdtemp

        def mkdtemp_then_signal(*args, **kwargs):
            made = real_mkdtemp(*args, **kwargs)
            if ".nuvex-partial-" in kwargs.get("prefix", ""):
                from_another_thread()
            return made

        real_commit = picture_dir.PictureDirectory.commit

        def signal_then_commit(directory):
            from_another_thread()
            return real_commit(directory)

        saved = {sig: signal.getsignal(sig) for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
        try:
            out = self.path("held-while-made")
            with mock.patch.object(picture_dir.tempfile, "mkdtemp", mkdtemp_then_signal):
                with self.assertRaises(SystemExit) as stopped:
                    run.main(["--pops", self.pops, "-o", out])
            self.assertEqual(stopped.exception.code, 128 + signal.SIGTERM)
            self.assertEqual(glob.glob(out + "*"), [])
            out = self.path("held-while-put-in-place")
            with mock.patch.object(picture_dir.PictureDirectory, "commit", signal_then_commit):
                self.assertEqual(run.main(["--pops", self.pops, "-o", out]), 0)
            self.assert_pictures(out, "png", ["CEU", "ASN"], with_sites=False)
        finally:
            for sig, handler in saved.items():
                signal.signal(sig, handler)

    def test_installed_beside_nuvex(self):
        prefix = self.path("prefix")
        subprocess.run(["cmake", "--install", os.environ["NUVEX_BUILD_DIR"], "--prefix", prefix],
                       check=True, capture_output=True)
        script = os.path.join(prefix, "bin", "nuvex-plot")
        self.assertTrue(os.access(os.path.join(prefix, "bin", "nuvex"), os.X_OK))
        with open(script) as f:
            self.assertEqual(f.readline(), "#!/usr/bin/python3\n")
        # Run where the source tree is out of reach of the script.
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        out = self.path("installed")
        done = subprocess.run([script, "--pops", self.pops, "-o", out], env=env,
                              capture_output=True, text=True, cwd=self.dir.name)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_pictures(out, "png", ["CEU", "ASN"], with_sites=False)


if __name__ == "__main__":
    unittest.main()
