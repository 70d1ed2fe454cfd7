"""Reading Nuvex's tables: by column name, compressed or not, and every
damaged table refused with the file's name and what is wrong."""

import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from nuvex_plot.tables import (TableError, check_same_run, read_pairwise_table,
                               read_population_table, read_site_table)


def run_nuvex(args):
    subprocess.run([os.environ["NUVEX_BINARY"], "-q"] + args, check=True)


class Fixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        source = os.environ["NUVEX_SOURCE_DIR"]
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.pops = os.path.join(d, "pops.tsv")
        cls.sites = os.path.join(d, "sites.tsv")
        run_nuvex([os.path.join(source, "examples", "hapmap-chr10-100.vcf"),
                   "--popmap", os.path.join(source, "examples", "hapmap-chr10.popmap"),
                   "-t", cls.pops, "-s", cls.sites])
        with open(cls.pops) as f:
            cls.pops_text = f.read()
        with open(cls.sites) as f:
            cls.sites_text = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def write(self, name, text, compress=False):
        path = os.path.join(self.dir.name, name)
        data = text.encode() if isinstance(text, str) else text
        if compress:
            data = gzip.compress(data)
        with open(path, "wb") as f:
            f.write(data)
        return path


def drop_column(text, column):
    lines = text.splitlines()
    header = lines[0].split("\t")
    i = header.index(column)
    return "".join("\t".join(f for j, f in enumerate(line.split("\t")) if j != i) + "\n"
                   for line in lines)


class GoodTables(Fixture):
    def test_example_populations_and_sites(self):
        table, pops = read_population_table(self.pops)
        self.assertEqual([p.name for p in pops], ["CEU", "ASN"])
        self.assertTrue(table.by_position)
        self.assertEqual(table.chrom_names, ["10"])
        ceu = pops[0]
        # The first row: A:439,G:1,R:49 has 51 copies of G and 49 heterozygotes.
        self.assertEqual((ceu.n[0], ceu.n_het[0], ceu.n_second[0]), (489, 49, 51))
        self.assertEqual(ceu.pos[0], 101955)
        _, sites = read_site_table(self.sites)
        self.assertEqual(len(sites.fst), 100)

    def test_compressed_extra_and_reordered_columns_read_the_same(self):
        lines = [line.split("\t") for line in self.pops_text.splitlines()]
        # Columns reversed, and one the reader does not know added in front.
        moved = "".join("\t".join(["x" if i else "extra_column"] + row[::-1]) + "\n"
                        for i, row in enumerate(lines))
        variants = {
            "gzip": self.write("pops.tsv.gz", self.pops_text, compress=True),
            "reordered": self.write("moved.tsv", moved),
        }
        if shutil.which("bgzip"):
            bgz = self.write("pops.bgz.tsv", self.pops_text)
            subprocess.run(["bgzip", "-f", bgz], check=True)
            variants["bgzip"] = bgz + ".gz"
        _, want = read_population_table(self.pops)
        for name, path in variants.items():
            with self.subTest(name):
                _, got = read_population_table(path)
                self.assertEqual([p.name for p in got], [p.name for p in want])
                for g, w in zip(got, want):
                    for field in ("pos", "p", "mlog10_p", "fis", "n_second", "n_het"):
                        np.testing.assert_array_equal(getattr(g, field), getattr(w, field))

    def test_site_table_with_a_new_column(self):
        lines = self.sites_text.splitlines()
        text = "".join(line + ("\tmlog10_p_combined" if i == 0 else "\t0.5") + "\n"
                       for i, line in enumerate(lines))
        _, sites = read_site_table(self.write("sites-more.tsv", text))
        _, want = read_site_table(self.sites)
        np.testing.assert_array_equal(sites.fst, want.fst)

    def test_sample_file_tables_place_sites_in_order(self):
        source = os.environ["NUVEX_SOURCE_DIR"]
        pops = os.path.join(self.dir.name, "txt-pops.tsv")
        run_nuvex([os.path.join(source, "examples", "hapmap-chr10-100.txt"), "-t", pops])
        table, rows = read_population_table(pops)
        self.assertFalse(table.by_position)
        np.testing.assert_array_equal(rows[0].pos, np.arange(100))

    def test_counts_and_values_of_9999_are_read_as_numbers(self):
        # 9,999 heterozygotes, and a chi-square of 9999 (640 A, 9,359 G):
        # numbers like any other, which the tables once wrote as NA.
        groups = [("P1", 9999, "RA"), ("P1", 2, "AA"), ("P2", 640, "AA"), ("P2", 9359, "GG")]
        total = sum(count for _, count, _ in groups)
        sample = self.write("nines.txt", f"nines\n{total} 2\n1 2\n" + "".join(
            f"{pop} {sequence}\n" * count for pop, count, sequence in groups))
        pops = os.path.join(self.dir.name, "nines-pops.tsv")
        run_nuvex([sample, "-t", pops])
        _, rows = read_population_table(pops)
        p1, p2 = rows
        self.assertEqual((p1.n[0], p1.n_het[0], p1.n_second[0]), (10001, 9999, 9999))
        self.assertEqual((p1.n_het[1], p2.n_het[0], p2.n_second[0]), (0, 0, 2 * 9359))
        self.assertEqual(p2.n[0], 9999)
        self.assertTrue(np.isfinite(p2.fis[0]) and np.isfinite(p2.hs[0]))


class BadTables(Fixture):
    def cases(self):
        pops, sites = self.pops_text, self.sites_text
        body = pops.splitlines(keepends=True)
        cut = pops[: len(pops) - 40]
        short_row = "\t".join(body[3].split("\t")[:6]) + "\n"
        fields = body[4].split("\t")
        fields[body[0].split("\t").index("n")] = "many"
        garbage = "\t".join(fields)
        return [
            # name, reader, file text (or bytes), gzip it, what the message says
            ("empty", read_population_table, "", False, "empty file"),
            ("header only", read_population_table, body[0], False, "no rows"),
            ("missing p_exact", read_population_table, drop_column(pops, "p_exact"), False,
             "missing column p_exact"),
            ("missing two", read_population_table,
             drop_column(drop_column(pops, "fis"), "n_het"), False, "missing columns n_het, fis"),
            ("no position", read_population_table,
             drop_column(drop_column(pops, "chrom"), "pos"), False, "missing columns chrom, pos"),
            ("site table as population table", read_population_table, sites, False,
             "missing columns pop, n_het"),
            ("truncated", read_population_table, cut, False, "truncated"),
            ("truncated gzip", read_population_table, gzip.compress(pops.encode())[:-30], False,
             "cannot be read"),
            ("short row", read_population_table, "".join(body[:3]) + short_row + "".join(body[4:]),
             False, "line 4: 6 fields where the header has 31"),
            ("text in a number", read_population_table, "".join(body[:4]) + garbage + "".join(body[5:]),
             False, "malformed table: line 5: column n: 'many' is not a number"),
            ("not text", read_population_table, b"\xff\xfe\x00binary\n", False, "cannot be read"),
            ("site table missing fst", read_site_table, drop_column(sites, "fst"), False,
             "missing column fst"),
            ("site table empty gzip", read_site_table, "", True, "empty file"),
            ("site table truncated", read_site_table, sites[:-5], False, "truncated"),
        ]

    def test_each_is_refused_naming_the_file(self):
        for name, reader, text, compress, says in self.cases():
            with self.subTest(name):
                path = self.write("bad-" + name.replace(" ", "-") + ".tsv", text, compress)
                with self.assertRaises(TableError) as caught:
                    reader(path)
                message = str(caught.exception)
                self.assertTrue(message.startswith(path + ": "), message)
                self.assertIn(says, message)
                self.assertNotIn("\n", message)


class PairwiseAndSameRun(Fixture):
    def test_pairwise_matrices_hold_the_table(self):
        d = self.dir.name
        vcf, popmap = os.path.join(d, "three.vcf"), os.path.join(d, "three.popmap")
        with open(vcf, "w") as f:
            subprocess.run([os.environ["NUVEX_GENERATE_SAMPLE"], "3", "20", "300", "--missing",
                            "0.05", "--vcf", "--popmap", popmap], stdout=f, check=True)
        table = os.path.join(d, "pairwise.tsv")
        run_nuvex([vcf, "--popmap", popmap, "--pairwise", table])
        pairwise = read_pairwise_table(table)
        with open(table) as f:
            rows = [line.rstrip("\n").split("\t") for line in f][1:]
        self.assertEqual(pairwise.labels, ["Pop1", "Pop2", "Pop3"])
        self.assertEqual(len(rows), 3)
        for pop1, pop2, sites, wc, _, _, hudson, _, _ in rows:
            i, j = pairwise.labels.index(pop1), pairwise.labels.index(pop2)
            for estimator, text in (("fst_wc", wc), ("fst_hudson", hudson)):
                m = pairwise.matrices[estimator]
                self.assertEqual(m[i, j], float(text))
                self.assertEqual(m[j, i], float(text))
            self.assertEqual(pairwise.sites[i, j], float(sites))
        self.assertTrue(np.all(np.diag(pairwise.matrices["fst_wc"]) == 0))

    def test_a_pairwise_table_without_pairs_is_refused(self):
        header = "pop1\tpop2\tn_sites\tfst_wc\tfst_wc_lo\tfst_wc_hi\tfst_hudson\tfst_hudson_lo\tfst_hudson_hi\n"
        for name, text, says in [
                ("one population", header, "no pair below the header"),
                ("a population with itself", header + "A\tA\t3\t0.1\tNA\tNA\t0.1\tNA\tNA\n",
                 "line 2: a population paired with itself"),
                ("not a pairwise table", self.sites_text, "not a Nuvex pairwise table")]:
            with self.subTest(name):
                path = self.write("pairwise-" + name.replace(" ", "-") + ".tsv", text)
                with self.assertRaises(TableError) as caught:
                    read_pairwise_table(path)
                self.assertIn(says, str(caught.exception))

    def test_tables_of_different_runs_are_refused(self):
        source = os.environ["NUVEX_SOURCE_DIR"]
        table, _ = read_population_table(self.pops)
        site_table, sites = read_site_table(self.sites)
        check_same_run(table, site_table, sites)  # the same run: no error
        lines = self.sites_text.splitlines(keepends=True)
        other_runs = {
            "a site fewer": "".join(lines[:5] + lines[6:]),
            "a site moved": "".join(lines[:3] + [lines[3].replace("\t", "\t1", 1).replace("\t1", "\t", 1)
                                                 .replace(lines[3].split("\t")[1],
                                                          str(int(lines[3].split("\t")[1]) + 1), 1)]
                                    + lines[4:]),
        }
        for name, text in other_runs.items():
            with self.subTest(name):
                other = read_site_table(self.write("other-" + name.replace(" ", "-") + ".tsv", text))
                with self.assertRaises(TableError) as caught:
                    check_same_run(table, *other)
                self.assertIn("are tables of different runs", str(caught.exception))
        labelled = os.path.join(self.dir.name, "labelled-sites.tsv")
        run_nuvex([os.path.join(source, "examples", "hapmap-chr10-100.txt"), "-s", labelled])
        with self.assertRaises(TableError) as caught:
            check_same_run(table, *read_site_table(labelled))
        self.assertIn("one names its sites by chromosome and position", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
