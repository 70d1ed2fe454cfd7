"""Reading Nuvex's tables: by column name, compressed or not, and every
damaged table refused with the file's name and what is wrong."""

import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from nuvex_plot.tables import TableError, read_population_table, read_site_table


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
             False, "line 4: 6 fields where the header has 29"),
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


if __name__ == "__main__":
    unittest.main()
