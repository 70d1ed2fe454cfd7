"""The numbers behind nuvex-plot's pictures."""

import math
import os
import subprocess
import tempfile
import unittest

import numpy as np

from nuvex_plot import numbers as nb
from nuvex_plot.tables import read_population_table


class Inflation(unittest.TestCase):
    def test_uniform_p_values_give_one(self):
        # Evenly spread p values are the null itself.
        p = (np.arange(1, 100_001) - 0.5) / 100_000
        self.assertAlmostEqual(nb.inflation(p), 1.0, places=4)

    def test_median_of_a_known_chi_square(self):
        # Every test at chi-square 3.841 (p = 0.05): lambda = 3.841 / 0.4549.
        p = np.full(11, 0.05)
        self.assertAlmostEqual(nb.inflation(p), 3.841458820694124 / 0.454936423119572, places=6)

    def test_even_count_averages_the_two_middle_chi_squares(self):
        p = np.array([0.01, 0.05, 0.5, 0.9])
        mean = (nb.chi2_1_upper_quantile(0.05) + nb.chi2_1_upper_quantile(0.5)) / 2
        self.assertAlmostEqual(nb.inflation(p), mean / nb.CHI2_1_MEDIAN, places=12)

    def test_undefined_p_values_are_left_out(self):
        self.assertAlmostEqual(nb.inflation(np.array([np.nan, 0.05, np.nan])),
                               nb.inflation(np.array([0.05])))
        self.assertTrue(math.isnan(nb.inflation(np.array([np.nan]))))

    def test_chi_square_quantiles(self):
        for p, x in [(0.5, 0.454936423119572), (0.05, 3.841458820694124)]:
            with self.subTest(p=p):
                self.assertAlmostEqual(nb.chi2_1_upper_quantile(p) / x, 1, places=12)
        # Far in the tail: the chi-square's upper tail erfc(sqrt(x/2)) gives p back.
        for p in (1e-8, 1e-100, 1e-300):
            with self.subTest(p=p):
                x = nb.chi2_1_upper_quantile(p)
                self.assertAlmostEqual(math.erfc(math.sqrt(x / 2)) / p, 1, places=9)
        self.assertEqual(nb.chi2_1_upper_quantile(0.0), math.inf)
        self.assertEqual(nb.chi2_1_upper_quantile(1.0), 0.0)


class ExpectedQuantiles(unittest.TestCase):
    def test_expected_p_is_the_mean_order_statistic(self):
        np.testing.assert_allclose(nb.expected_mlog10([1, 2, 9], 9),
                                   -np.log10([0.1, 0.2, 0.9]))

    def test_ranks_dense_at_the_top_and_reaching_the_last(self):
        ranks = nb.qq_ranks(10**7)
        self.assertTrue(np.array_equal(ranks[:2000], np.arange(1, 2001)))
        self.assertEqual(ranks[-1], 10**7)
        self.assertTrue(np.all(np.diff(ranks) > 0))
        self.assertLess(len(ranks), 6001)
        # Beyond the dense part, neighbours are close in -log10.
        gaps = np.diff(nb.expected_mlog10(ranks[1999:], 10**7))
        self.assertLess(np.abs(gaps).max(), 0.01)
        self.assertTrue(np.array_equal(nb.qq_ranks(50), np.arange(1, 51)))

    def test_beta_quantiles_in_closed_form(self):
        # Smallest of m: 1 - (1 - q)^(1/m); largest: q^(1/m).
        for m in (1, 7, 1000, 10**6):
            for q in (0.025, 0.5, 0.975):
                with self.subTest(m=m, q=q):
                    self.assertAlmostEqual(nb.beta_quantile(1, m, q) / (1 - (1 - q) ** (1 / m)), 1, places=7)
                    self.assertAlmostEqual(nb.beta_quantile(m, 1, q) / q ** (1 / m), 1, places=9)

    def test_beta_quantiles_against_draws(self):
        rng = np.random.default_rng(20261224)
        for a, b in [(3, 8), (50, 20), (12, 5000)]:
            draws = rng.beta(a, b, 400_000)
            for q in (0.025, 0.975):
                with self.subTest(a=a, b=b, q=q):
                    self.assertAlmostEqual(nb.beta_quantile(a, b, q) / np.quantile(draws, q), 1, delta=0.01)

    def test_beta_quantile_is_the_binomial_tail(self):
        # P(U_(a) <= x) = P(Bin(m, x) >= a) = q at the quantile.
        a, b, q = 40, 200, 0.025
        x = nb.beta_quantile(a, b, q)
        k = np.arange(a)
        log_terms = np.array([math.lgamma(a + b) - math.lgamma(j + 1) - math.lgamma(a + b - j)
                              + j * math.log(x) + (a + b - 1 - j) * math.log1p(-x) for j in k])
        self.assertAlmostEqual(1 - np.exp(log_terms).sum(), q, places=9)

    def test_normal_law_takes_over_smoothly(self):
        m = 10**7
        exact = nb.beta_quantile(1000, m - 999, 0.025)
        normal = nb.beta_quantile(1001, m - 1000, 0.025)
        self.assertAlmostEqual(normal / exact, 1001 / 1000, delta=2e-3)

    def test_band_holds_the_diagonal_and_widens_at_the_top(self):
        m = 5000
        ranks = nb.qq_ranks(m)
        low, high = nb.qq_band(ranks, m)
        expected = nb.expected_mlog10(ranks, m)
        self.assertTrue(np.all(low <= expected + 1e-12))
        self.assertTrue(np.all(high >= expected - 1e-12))
        self.assertGreater(high[0] - low[0], high[len(ranks) // 2] - low[len(ranks) // 2])
        # The top rank's band is the smallest of m uniforms' 2.5% and 97.5% points.
        self.assertAlmostEqual(high[0], -math.log10(1 - 0.975 ** (1 / m)), places=9)
        self.assertAlmostEqual(low[0], -math.log10(1 - 0.025 ** (1 / m)), places=9)


class Thresholds(unittest.TestCase):
    def test_benjamini_hochberg(self):
        cases = [
            ("largest p under its line", [0.001, 0.008, 0.039, 0.041, 0.9], 0.008),
            ("a later p under its line lifts the earlier", [0.02, 0.021, 0.022, 0.5], 0.022),
            ("none", [0.2, 0.5, 0.9], math.nan),
            ("NA left out", [np.nan, 0.01, np.nan], 0.01),
        ]
        for name, p, threshold in cases:
            with self.subTest(name):
                got = nb.benjamini_hochberg(np.array(p))
                if math.isnan(threshold):
                    self.assertTrue(math.isnan(got))
                else:
                    self.assertEqual(got, threshold)

    def test_bonferroni(self):
        self.assertEqual(nb.bonferroni(100), 0.0005)


class DeFinetti(unittest.TestCase):
    def test_corners_and_hardy_weinberg_proportions(self):
        x, y = nb.de_finetti([10, 0, 0, 25], [0, 0, 10, 50], [0, 10, 0, 25])
        np.testing.assert_allclose(x, [0, 1, 0.5, 0.5])
        np.testing.assert_allclose(y, [0, 0, nb.SQRT3_2, 0.5 * nb.SQRT3_2])
        # 25:50:25 lies on the parabola, and so does p^2 : 2pq : q^2 at q = 0.3.
        self.assertAlmostEqual(y[3], nb.hardy_weinberg_parabola(0.5))
        x, y = nb.de_finetti([49], [42], [9])
        self.assertAlmostEqual(x[0], 0.3)
        self.assertAlmostEqual(y[0], nb.hardy_weinberg_parabola(0.3))

    def test_heterozygote_distribution_sums_to_one(self):
        for n, k in [(1, 1), (10, 7), (100, 100), (489, 51)]:
            with self.subTest(n=n, k=k):
                h, prob = nb.heterozygote_distribution(n, k)
                self.assertAlmostEqual(prob.sum(), 1.0, places=10)
                self.assertTrue(np.all(h % 2 == k % 2))

    def test_heterozygote_distribution_by_hand(self):
        # Two individuals, two copies of each allele: 11/22 pairs ... the
        # pairings of 4 gene copies: P(h=0) = 1/3, P(h=2) = 2/3.
        h, prob = nb.heterozygote_distribution(2, 2)
        np.testing.assert_array_equal(h, [0, 2])
        np.testing.assert_allclose(prob, [1 / 3, 2 / 3])

    def test_acceptance_region_is_where_p_reaches_alpha(self):
        n = 60
        counts, low, high = nb.acceptance_region(n)
        for k, lo, hi in zip(counts, low, high):
            h, prob = nb.heterozygote_distribution(n, int(k))
            p = nb.exact_p_values(prob)
            self.assertTrue(np.all((p >= 0.05) == ((h >= lo) & (h <= hi))), k)
        # Monomorphic: nothing to test, always accepted.
        self.assertEqual((low[0], high[0]), (0, 0))

    def test_acceptance_region_of_a_subset_of_counts(self):
        full = nb.acceptance_region(200)
        some = nb.acceptance_region(200, columns=50)
        self.assertEqual((len(some[0]), some[0][0], some[0][-1]), (50, 0, 400))
        for k, lo, hi in zip(*some):
            self.assertEqual((lo, hi), (full[1][k], full[2][k]))


class AgainstNuvexTables(unittest.TestCase):
    """The exact test recomputed here from each row's counts agrees with the
    p value Nuvex wrote, and so does the acceptance region at the median n."""

    @classmethod
    def setUpClass(cls):
        source = os.environ["NUVEX_SOURCE_DIR"]
        cls.dir = tempfile.TemporaryDirectory()
        cls.pops = os.path.join(cls.dir.name, "pops.tsv")
        subprocess.run([os.environ["NUVEX_BINARY"], "-q",
                        os.path.join(source, "examples", "hapmap-chr10-100.vcf"),
                        "--popmap", os.path.join(source, "examples", "hapmap-chr10.popmap"),
                        "-t", cls.pops], check=True)
        _, cls.populations = read_population_table(cls.pops)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_exact_p_values_agree(self):
        checked = 0
        for rows in self.populations:
            for i in np.flatnonzero(rows.two_allele):
                n, k, het = int(rows.n[i]), int(rows.n_second[i]), int(rows.n_het[i])
                h, prob = nb.heterozygote_distribution(n, k)
                p = nb.exact_p_values(prob)[h == het][0]
                self.assertAlmostEqual(p, rows.p[i], delta=1e-9 * max(1, rows.p[i]),
                                       msg=f"{rows.name} row {i}")
                checked += 1
        self.assertGreater(checked, 150)

    def test_acceptance_region_at_the_median_n(self):
        seen = {True: 0, False: 0}
        for rows in self.populations:
            for n in np.unique(rows.n[rows.two_allele]):
                counts, low, high = nb.acceptance_region(int(n))
                at = np.flatnonzero(rows.two_allele & (rows.n == n))
                for i in at:
                    k, het = rows.n_second[i], rows.n_het[i]
                    inside = bool(low[k] <= het <= high[k])
                    self.assertEqual(inside, rows.p[i] >= 0.05, f"{rows.name} row {i}")
                    seen[inside] += 1
        # The example has sites on both sides of the boundary.
        self.assertGreater(seen[True], 0)
        self.assertGreater(seen[False], 0)


class Layout(unittest.TestCase):
    def test_running_mean_within_each_chromosome(self):
        values = np.array([1, 2, 3, 100, 200, np.nan, 400], dtype=float)
        groups = np.array([0, 0, 0, 1, 1, 1, 1])
        got = nb.running_mean(values, groups, 3)
        np.testing.assert_allclose(got, [1.5, 2, 2.5, 150, 150, 300, 400])

    def test_genome_axis_keeps_input_order_and_scale(self):
        chrom = np.array([1, 1, 0, 0])
        pos = np.array([100, 200, 5000, 9000])
        axis = nb.GenomeAxis(chrom, pos, gap_share=0.0)
        x = axis.x(chrom, pos)
        # Chromosome 1 appears first: it starts at 0, chromosome 0 follows.
        np.testing.assert_allclose(x, [0, 100, 100, 4100])
        self.assertEqual(axis.codes, [1, 0])

    def test_thinning_keeps_one_point_a_cell_and_every_kept_point(self):
        x = np.array([0.1, 0.1001, 0.5, 0.9, 0.9001, np.nan])
        y = np.array([0.1, 0.1001, 0.5, 0.9, 0.9001, 0.5])
        keep = np.array([False, False, False, True, True, False])
        shown = nb.thin(x, y, (0, 1), (0, 1), cells=(100, 100), keep=keep)
        self.assertEqual(list(shown), [0, 2, 3, 4])
        priority = np.array([0, 5, 0, 0, 0, 0])
        shown = nb.thin(x, y, (0, 1), (0, 1), cells=(100, 100), priority=priority)
        self.assertEqual(list(shown), [1, 2, 3])


class PairwiseOrder(unittest.TestCase):
    def test_clusters_stand_together_whatever_the_input_order(self):
        # Populations 0, 2, 4 close to each other, 1, 3 close to each other.
        group = [0, 1, 0, 1, 0]
        d = np.array([[0.0 if i == j else (0.01 if group[i] == group[j] else 0.2)
                       for j in range(5)] for i in range(5)])
        d[0, 2] = d[2, 0] = -0.003  # a negative estimate: as close as 0
        d[1, 3] = d[3, 1] = np.nan  # a pair without a value: as far as the farthest
        order = list(nb.cluster_order(d))
        self.assertEqual(sorted(order), list(range(5)))
        groups = [group[i] for i in order]
        self.assertIn(groups, ([0, 0, 0, 1, 1], [1, 1, 0, 0, 0]))

    def test_two_populations_keep_their_order(self):
        self.assertEqual(list(nb.cluster_order(np.array([[0, 0.1], [0.1, 0]]))), [0, 1])

    def test_median_p_of_one(self):
        self.assertTrue(nb.median_is_one(np.array([1.0, 1.0, 0.3, np.nan, 1.0])))
        self.assertFalse(nb.median_is_one(np.array([1.0, 0.9, 0.3, 1.0])))
        self.assertFalse(nb.median_is_one(np.array([np.nan])))


if __name__ == "__main__":
    unittest.main()
