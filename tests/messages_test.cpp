// What the real program says to a careless user: for each mistake the exit
// status and the words that tell what is wrong. A usage error is one line and
// status 2; any other failure status 1; a note leaves the run's status 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "program_cases.h"
#include "run_program.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::Case;
using testing::expectCases;
using testing::ProgramRun;
using testing::readFile;
using testing::run;
using testing::shell;
using testing::TempDir;
using testing::writeFile;

// A directory holding the inputs the cases name: a sample file, a VCF and,
// where bgzip and tabix are found, the VCF compressed and indexed.
struct Inputs {
    // Holds the files under the names the cases write in their arguments, so a case can say
    // "x.vcf" and expect that same short name back in the message.
    TempDir dir;
    // True only if both bgzip and tabix succeeded on x.vcf. Tests that need x.vcf.gz with its .tbi
    // must look at this first: the shell's redirection can leave an empty x.vcf.gz behind even
    // when bgzip is not installed.
    bool indexed = false;

    // The inputs are copies of files in the source tree, so a case may write next to them or over
    // them. The compressed copy is made with -c, which leaves x.vcf in place for the cases that
    // read plain text. The && chain yields status 0 only when both tools worked, and that becomes
    // `indexed`.
    Inputs() {
        writeFile(dir.file("in.txt"), readFile(std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden.txt"));
        writeFile(dir.file("x.vcf"), readFile(std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10-100.vcf"));
        writeFile(dir.file("map.txt"), readFile(std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10.popmap"));
        indexed = shell("cd '" + dir.path().string() +
                        "' && bgzip -c x.vcf > x.vcf.gz 2>/dev/null && tabix -p vcf x.vcf.gz 2>/dev/null") == 0;
    }
};

// Checks the bounds of the numeric options on both sides. A seed may be as large as 2^64 - 1 =
// 18446744073709551615, which is accepted; one more is refused rather than wrapped to 0. A thread
// count above the cores is no error: the run goes on with a note, which -q removes.
TEST(Messages, NumbersAndNamesGivenToOptions) {
    const Inputs in;
    // A case lists its name, the arguments, the exit status, words that must be told and words
    // that must not. A last field, where given, goes before the program on the command line:
    // `taskset -c 0` leaves the process one core whatever the machine has, so that 4 threads are
    // too many and the singular "1 thread is used" can be checked.
    expectCases(
        in.dir,
        {
            {"no threads", "in.txt --threads 0", 2, {"--threads must be at least 1"}, {"not in range", "000000"}},
            {"negative threads", "in.txt --threads -3", 2, {"--threads must be at least 1"}},
            {"threads not a number", "in.txt --threads abc", 2, {"--threads takes a whole number", "'abc'"}},
            {"threads in exponent form", "in.txt --threads 1e3", 2, {"--threads takes a whole number", "'1e3'"}},
            {"a negative seed", "in.txt --seed -5", 2, {"--seed must be 0 or more"}},
            {"a seed past 64 bits", "in.txt --seed 18446744073709551616", 2, {"--seed must be at most 18446744073709551615"}},
            {"the largest seed", "in.txt --seed 18446744073709551615", 0, {}},
            {"no Markov chain steps", "in.txt --mc-steps 0", 2, {"--mc-steps must be at least 1"}},
            {"an empty report name", "in.txt -o ''", 2, {"-o needs a file name"}},
            {"an empty table name", "in.txt -t ''", 2, {"-t needs a file name"}},
            {"an empty input name", "''", 2, {"INPUT needs a file name"}},
            {"more threads than cores", "in.txt --threads 100000", 0, {"--threads 100000 is more than the", "used"}},
            {"more threads than cores, quiet", "in.txt --threads 100000 -q", 0, {}, {"nuvex"}},
            {"one core allowed",
             "in.txt --threads 4",
             0,
             {"more than the 1 core this process may use: 1 thread is used"},
             {},
             "taskset -c 0"},
        });
}

// A fault in the population map must be laid to the map and not to the VCF, and the map's name
// must not be repeated as a prefix. The lists of unwanted words check this, with "more.txt:" and
// "three.txt:" among them.
TEST(Messages, ThePopulationMapNamedInItsOwnMessages) {
    const Inputs in;
    const std::string map = readFile(in.dir.file("map.txt"));
    // The two absent samples differ on purpose: absent1 joins CEU, which also has samples in the
    // VCF, while absent2 is the sole member of XYZ. Under --popmap-subset CEU must therefore stay
    // and XYZ must vanish.
    writeFile(in.dir.file("more.txt"), map + "absent1 CEU\nabsent2 XYZ\n");
    // A UTF-8 byte-order mark in front of the first sample's name. If it were kept as part of the
    // name, that sample would match nothing in the VCF, which the case rules out by forbidding
    // "not in the input" and "left out".
    writeFile(in.dir.file("bom.txt"), "\xEF\xBB\xBF" + map);
    writeFile(in.dir.file("three.txt"), "a b c\n");
    std::filesystem::create_directory(in.dir.file("folder"));
    expectCases(in.dir, {
                            {"samples of the map not in the input",
                             "x.vcf --popmap more.txt",
                             1,
                             {"The file more.txt is not a valid population map: 2 samples are not in the input, the first "
                              "'absent1' on line 1001",
                              "--popmap-subset"},
                             {"x.vcf", "more.txt:"}},
                            {"a subset map accepted",
                             "x.vcf --popmap more.txt --popmap-subset",
                             0,
                             {"2 samples of the population map not in the input (the first 'absent1')"}},
                            {"a byte-order mark", "x.vcf --popmap bom.txt", 0, {}, {"not in the input", "left out"}},
                            {"a line of three fields",
                             "x.vcf --popmap three.txt",
                             1,
                             {"The file three.txt is not a valid population map: line 1: 3 fields"},
                             {"three.txt:"}},
                            {"a directory as the map", "x.vcf --popmap folder", 1, {"folder", "Is a directory"}},
                        });
    // The population only absent samples had is gone from the tables.
    ASSERT_EQ(run(in.dir, "x.vcf --popmap more.txt --popmap-subset -t pops.tsv -q", "").status, 0);
    // The file comes from the run just above, whose status is asserted first, so a failed run is
    // not mistaken for a missing population.
    const std::string pops = readFile(in.dir.file("pops.tsv"));
    // The tabs on both sides make this match a whole column, not a label that merely contains
    // these letters.
    EXPECT_NE(pops.find("\tCEU\t"), std::string::npos);
    EXPECT_EQ(pops.find("\tXYZ\t"), std::string::npos);
}

// Covers inputs of the wrong kind or with a broken header, and two outputs sent to one place. The
// unwanted words matter as much as the wanted ones: they keep out a second naming of the file,
// htslib's own "[E::" lines and guesses at a format the file plainly is not.
TEST(Messages, InputsAndOutputsNamedOnce) {
    const Inputs in;
    std::filesystem::create_directory(in.dir.file("folder"));
    // Nine fixed columns come before the samples, so a, b, a stand in columns 10, 11 and 12. That
    // is where the "columns 10 and 12" of the expected message comes from.
    const std::string twice =
        "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\ta\n"
        "10\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\t1/1\n";
    writeFile(in.dir.file("twice.vcf"), twice);
    // No set.bed is written here, so the two fileset cases show that a .bim or .fam given as the
    // input is recognised without its .bed being there.
    writeFile(in.dir.file("set.bim"), "10\trs1\t0\t5\tA\tG\n");
    writeFile(in.dir.file("set.fam"), "F1 i1 0 0 0 -9\n");
    std::string broken = readFile(in.dir.file("x.vcf"));
    // Cuts x.vcf just before its first record. The + 1 keeps the line end that closes the #CHROM
    // line; without it the bad record would run on from the header instead of standing on its own
    // line.
    broken.resize(broken.find("\n10\t") + 1);
    // The record's position is not a number and it has no sample columns, while the header above
    // it is the example's own. The complaint must therefore name a line, not the header.
    writeFile(in.dir.file("broken.vcf"), broken + "10\tabc\t.\tA\tG\t.\t.\t.\tGT\n");
    // Drops everything up to the first line end, which is exactly the ##fileformat line. What is
    // left begins with #CHROM, so it still looks like VCF, and the message must say so among the
    // formats tried.
    writeFile(in.dir.file("body.vcf"), twice.substr(twice.find('\n') + 1));
    expectCases(
        in.dir,
        {
            {"a VCF body without its ##fileformat line",
             "body.vcf",
             1,
             {"nuvex: The file body.vcf is in no format that can be read (tried as ",
              "VCF file: looks like VCF but has no ##fileformat line", "sample file: "},
             {"not a valid", "line 2", "\n\n"}},
            {"the same bgzip-compressed",
             "body.vcf.gz",
             1,
             {"VCF file: looks like VCF but has no ##fileformat line"},
             {"FASTA nor PHYLIP", "not a valid"},
             "bgzip -k body.vcf &&"},
            {"a directory as the input", "folder", 1, {"folder", "Is a directory"}, {"was not found"}},
            {"a sample named twice in a VCF header",
             "twice.vcf",
             1,
             {"The file twice.vcf is not a valid VCF file: sample 'a' is named twice in the #CHROM line (columns 10 and 12)"},
             {"[E::", "twice.vcf:"}},
            {"a fileset's .bim",
             "set.bim",
             1,
             {"The file set.bim is a PLINK .bim", "give the .bed file or the fileset's prefix (set.bed or set)"},
             {"sample file"}},
            {"a fileset's .fam", "set.fam -o r.txt", 1, {"The file set.fam is a PLINK .fam"}, {"sample file"}},
            {"a malformed record", "broken.vcf", 1, {"The file broken.vcf is not a valid VCF file: line "}, {"broken.vcf:"}},
            {"standard error twice", "in.txt -o /dev/stderr -t err.txt", 2, {"standard error"}, {"standard output"}},
        });
}

// Outputs a table reader could misread: two populations of one name, and
// tables without a site. Each is told in a note; the run still succeeds.
TEST(Messages, OutputsThatMisleadAreToldInNotes) {
    const Inputs in;
    // P labels the first and the third row with Q between them, so P opens two populations. Q and
    // R appear once and must not be mentioned.
    writeFile(in.dir.file("back.txt"), "t\n4 2\n1 2\nP AA\nQ GA\nP AG\nR GG\n");
    // Ends after INFO without a line end, so that each file below can either close the line there,
    // giving a VCF without samples, or go on with FORMAT and sample columns.
    const std::string header = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    writeFile(in.dir.file("sites-only.vcf"), header + "\n10\t5\t.\tA\tG\t.\t.\t.\n");
    // Two records, with missing genotypes written both as "./." and as a lone ".". Both spellings
    // must count as missing, and the note must give the number of sites read, here 2.
    writeFile(in.dir.file("missing.vcf"), header +
                                              "\tFORMAT\ta\tb\n10\t5\t.\tA\tG\t.\t.\t.\tGT\t./.\t./.\n"
                                              "10\t9\t.\tC\tT\t.\t.\t.\tGT\t.\t./.\n");
    // A header with samples but no record. Nothing was read at all, so the note must give another
    // reason than for sites read without a genotype.
    writeFile(in.dir.file("no-record.vcf"), header + "\tFORMAT\ta\tb\n");
    // The shared start of the notes on empty tables. It is wanted in the cases without a usable
    // site and forbidden in the ones that have sites.
    const std::string none = "no site was analysed";
    // Of these cases, just the three without an analysed site write sites.tsv. The check after
    // them therefore shows that such a run still leaves a file with something in it; a new case
    // with real sites should use another name.
    expectCases(
        in.dir,
        {
            {"a label that comes back",
             "back.txt -t pops.tsv",
             0,
             {"population label 'P' comes back after another population: it opens a second population of that name"},
             {"'Q'", "'R'", none}},
            {"labels each once", "in.txt -t pops.tsv", 0, {}, {"comes back", none}},
            {"a label that comes back, quiet", "back.txt -t pops.tsv -q", 0, {}, {"nuvex"}},
            {"a sites-only VCF",
             "sites-only.vcf -t pops.tsv -s sites.tsv",
             0,
             {none + ": no individual has a genotype at the sites read (1)"}},
            {"every genotype missing",
             "missing.vcf -t pops.tsv -s sites.tsv",
             0,
             {none + ": no individual has a genotype at the sites read (2)"}},
            {"no record", "no-record.vcf -t pops.tsv -s sites.tsv", 0, {none + ": the input holds no site that could be read"}},
            {"no record, quiet", "no-record.vcf -t pops.tsv -q", 0, {}, {"nuvex"}},
            {"sites analysed", "x.vcf --popmap map.txt -t pops.tsv", 0, {}, {none}},
        });
    // The outputs are written all the same.
    EXPECT_FALSE(readFile(in.dir.file("sites.tsv")).empty());
}

// htslib's own lines never reach the user as htslib writes them: a warning
// is a note in the program's words, once, and nothing under -q; an error is
// part of the one error line. Each case as VCF text, bgzip-compressed and
// BCF where the format keeps what htslib complains of (and bcftools is
// there to write it).
TEST(Messages, HtslibsLinesToldInTheProgramsWords) {
    const Inputs in;
    // Declares the contig and the GT format that the record uses, so htslib has nothing to say
    // about the common part. The last case relies on this: with no fault added, standard error
    // must be empty.
    const std::string start =
        "##fileformat=VCFv4.2\n##contig=<ID=10>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
    const std::string chrom = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\n";
    const std::string record = "10\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n";
    // Asked separately from `in.indexed`, because bcftools may be missing where bgzip and tabix
    // are present. The BCF form is then left out and the text forms are still checked.
    const bool bcftools = shell("bcftools --version >/dev/null 2>&1") == 0;
    // The order of the entries matters: the standard input check after the loop takes the text of
    // cases[2], the sample named twice. The first entry uses its bad tag in both an INFO and a
    // FORMAT line, yet expects a single note, so repeats must be folded into one.
    const struct {
        const char* name;
        std::string text;
        bool asBcf;  // BCF keeps the fault
        int status;
        // IN stands for the input's name and is filled in for each form of the file. The text is
        // compared for equality, so one extra line from htslib fails the case.
        std::string said;   // standard error without -q, whole
        std::string quiet;  // with -q
    } cases[] = {
        {"a tag name htslib warns of, twice",
         start + "##INFO=<ID=1BAD,Number=1,Type=Integer,Description=\"x\">\n" +
             "##FORMAT=<ID=1BAD,Number=1,Type=Integer,Description=\"x\">\n" + chrom + record,
         true, 0, "nuvex: note: IN: the header's tag '1BAD' has a name VCF does not allow (read as given)\n", ""},
        {"a header line htslib cannot parse", start + "##not a header line\n" + chrom + record, false, 0,
         "nuvex: note: IN: the header line '##not a header line' cannot be parsed (left out)\n", ""},
        {"a sample named twice", start + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\ta\n" + record, false, 1,
         "nuvex: The file IN is not a valid VCF file: sample 'a' is named twice in the #CHROM line (columns 10 and 11)\n",
         "nuvex: The file IN is not a valid VCF file: sample 'a' is named twice in the #CHROM line (columns 10 and 11)\n"},
        {"a sound header", start + chrom + record, true, 0, "", ""},
    };
    // Works on its own copy and replaces until no "IN" is left. The name put in must not contain
    // "IN" itself, or the loop would never end; likewise an expected text that mentions INFO would
    // be altered.
    const auto replaced = [](std::string text, const std::string& name) {
        for (std::size_t at; (at = text.find("IN")) != std::string::npos;) text.replace(at, 2, name);
        return text;
    };
    for (const auto& c : cases) {
        writeFile(in.dir.file("h.vcf"), c.text);
        std::vector<std::string> names = {"h.vcf"};
        if (in.indexed) names.push_back("h.vcf.gz");
        if (c.asBcf && bcftools) names.push_back("h.bcf");
        // The old outputs are removed first, since a file left from the case before would be
        // tested in place of this one and bgzip does not simply overwrite. The semicolon after
        // bgzip lets a machine without it pass: the status asserted is that of bcftools, or of
        // `true` when no BCF is wanted.
        ASSERT_EQ(shell("cd '" + in.dir.path().string() + "' && rm -f h.vcf.gz h.bcf && bgzip -k h.vcf 2>/dev/null; " +
                        (c.asBcf && bcftools ? "bcftools view -Ob -o h.bcf h.vcf 2>/dev/null" : "true")),
                  0);
        for (const std::string& name : names) {
            // The table goes to a file and no message is expected about it, so what is captured as
            // standard error is the header's notes or the error alone. The second run, with -q,
            // must lose the notes but keep an error and its status.
            const ProgramRun said = run(in.dir, name + " -t pops.tsv", "");
            EXPECT_EQ(said.status, c.status) << c.name << ", " << name;
            EXPECT_EQ(said.err, replaced(c.said, name)) << c.name << ", " << name;
            const ProgramRun quiet = run(in.dir, name + " -t pops.tsv -q", "");
            EXPECT_EQ(quiet.status, c.status) << c.name << ", " << name << " -q";
            EXPECT_EQ(quiet.err, replaced(c.quiet, name)) << c.name << ", " << name << " -q";
        }
    }
    // From standard input the header cannot be read twice for the columns:
    // htslib's error is the message's last part.
    writeFile(in.dir.file("twice.vcf"), cases[2].text);
    const ProgramRun twice = run(in.dir, "- -t pops.tsv < twice.vcf", "");
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("the VCF header is malformed or incomplete (it must end with the #CHROM line); sample 'a' is "
                             "named twice in the #CHROM line\n"),
              std::string::npos)
        << twice.err;
    // One line end in all shows that htslib's text was joined to the program's message and not
    // also printed on a line of its own.
    EXPECT_EQ(std::count(twice.err.begin(), twice.err.end(), '\n'), 1) << twice.err;
}

// Each note names its input once, in the same words whether the input is
// read alone or as one of several: a note of the file's own ("note: w1.vcf:
// ...", a region not in it) as it is, the others led by the input's name
// among several. htslib's notes on the header of every input are told, also
// of one after the first and of one opened while a large first input is
// decompressed on threads (its first bytes read as the others are looked at).
TEST(Messages, NotesNameTheirInputOnce) {
    TempDir dir;
    const std::string head =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=10>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
    // Builds an INFO line whose tag starts with a digit, which brings out the header note. Each
    // input gets its own tag (1BAD, 2BAD, 3BAD), so a note given under the wrong file's name is
    // caught.
    const auto tag = [](const std::string& id) { return "##INFO=<ID=" + id + ",Number=1,Type=Integer,Description=\"x\">\n"; };
    const std::string chrom = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\n";
    // The second record has REF and five ALT alleles, six in all and so one above the limit of 5.
    // It gives w1 a note on skipped records besides the one on its header; w2 has no such record.
    writeFile(dir.file("w1.vcf"), head + tag("1BAD") + chrom + "10\t5\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n" +
                                      "10\t6\t.\tA\tAT,AC,AG,ATT,ACC\t.\t.\t.\tGT\t0/1\t1/1\n");
    writeFile(dir.file("w2.vcf"), head + tag("2BAD") + chrom + "10\t7\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n");
    // Past 1 MiB compressed, so that it is read on decompression threads.
    std::string big = head + tag("3BAD") + chrom;
    // Grows the text to 3 * 2^19 = 1,572,864 bytes, or 1.5 MiB, in roughly fifty thousand records.
    // It is later compressed at level 0, which stores the data as it is; at a normal level such
    // repetitive text would shrink far below the 1 MiB needed.
    for (int pos = 1; big.size() < (std::size_t{3} << 19); ++pos) {
        big += "1\t" + std::to_string(pos) + "\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n";
    }
    writeFile(dir.file("big.vcf"), big);
    // The `exit 1` inside the loop is needed because a shell loop returns the status of its last
    // round, which would hide a failure on w1. big.vcf.gz gets no index, as no case reads regions
    // from it.
    const bool tools = shell("cd '" + dir.path().string() +
                             "' && for f in w1 w2; do bgzip -k $f.vcf && tabix -p vcf $f.vcf.gz || exit 1; done && "
                             "bgzip -k -l 0 big.vcf 2>/dev/null") == 0;
    const bool bcftools = shell("cd '" + dir.path().string() +
                                "' && bcftools view -Ob -o w1.bcf w1.vcf 2>/dev/null && "
                                "bcftools view -Ob -o w2.bcf w2.vcf 2>/dev/null") == 0;
    const std::string w1 = "nuvex: note: w1.vcf: the header's tag '1BAD' has a name VCF does not allow (read as given)\n";
    const std::string w2 = "nuvex: note: w2.vcf: the header's tag '2BAD' has a name VCF does not allow (read as given)\n";
    // Kept without its beginning because that depends on the run: "nuvex: " for a single input,
    // "nuvex: w1.vcf: " when there are several.
    const std::string skipped = "1 record skipped: more than 5 alleles (REF and ALT, <NON_REF> and <*> aside)\n";
    const struct {
        const char* name;
        std::string args;
        bool needsTools;
        // Compared whole, so the order of the notes is checked too: all notes on one input come
        // before those on the next, and within an input the note on a region it lacks comes before
        // the one on its header.
        std::string said;  // standard error, whole
    } cases[] = {
        {"one input", "w1.vcf", false, w1 + "nuvex: " + skipped},
        {"two inputs", "w1.vcf w2.vcf", false, w1 + "nuvex: w1.vcf: " + skipped + w2},
        {"two inputs, the second from standard input", "w1.vcf - < w2.vcf", false,
         w1 + "nuvex: w1.vcf: " + skipped +
             "nuvex: note: standard input: the header's tag '2BAD' has a name VCF does not allow (read as given)\n"},
        {"two inputs, quiet", "w1.vcf w2.vcf -q", false, ""},
        {"two compressed inputs and a region in neither", "w1.vcf.gz w2.vcf.gz -r 11:1-5 -r 10", true,
         "nuvex: region '11:1-5': chromosome '11' is not in w1.vcf.gz or its index: nothing read there\n"
         "nuvex: note: w1.vcf.gz: the header's tag '1BAD' has a name VCF does not allow (read as given)\n"
         "nuvex: w1.vcf.gz: " +
             skipped +
             "nuvex: region '11:1-5': chromosome '11' is not in w2.vcf.gz or its index: nothing read there\n"
             "nuvex: note: w2.vcf.gz: the header's tag '2BAD' has a name VCF does not allow (read as given)\n"},
        {"a large first input on threads", "big.vcf.gz w1.vcf.gz w2.vcf.gz --threads 4", true,
         "nuvex: note: big.vcf.gz: the header's tag '3BAD' has a name VCF does not allow (read as given)\n"
         "nuvex: note: w1.vcf.gz: the header's tag '1BAD' has a name VCF does not allow (read as given)\n"
         "nuvex: w1.vcf.gz: " +
             skipped + "nuvex: note: w2.vcf.gz: the header's tag '2BAD' has a name VCF does not allow (read as given)\n"},
    };
    for (const auto& c : cases) {
        // Passes over this case alone, so the plain text cases are checked on machines without the
        // tools.
        if (c.needsTools && !tools) continue;
        const ProgramRun said = run(dir, c.args + " -t t.tsv", "");
        EXPECT_EQ(said.status, 0) << c.name;
        EXPECT_EQ(said.err, c.said) << c.name;
    }
    if (bcftools) {
        const ProgramRun said = run(dir, "w1.bcf w2.bcf -t t.tsv --threads 4", "");
        EXPECT_EQ(said.status, 0);
        std::string want = w1 + "nuvex: w1.vcf: " + skipped + w2;
        // The BCF files must give the same notes as the text files, so the expected text is the
        // "two inputs" one with the extensions exchanged. The loop ends because ".bcf" does not
        // contain ".vcf"; the capital VCF in the message is not matched.
        for (std::size_t at; (at = want.find(".vcf")) != std::string::npos;) want.replace(at, 4, ".bcf");
        EXPECT_EQ(said.err, want);
    }
}

// -r must take exactly one argument. If it took more, an input placed after it would be swallowed
// as a region and the program would report that INPUT is required. Further regions come by a comma
// or by a second -r.
TEST(Messages, RegionsTakeOneArgumentEach) {
    const Inputs in;
    if (!in.indexed) GTEST_SKIP() << "no bgzip and tabix to make an indexed VCF";
    expectCases(in.dir, {
                            {"-r before the input", "-r 10:1-200000 x.vcf.gz --popmap map.txt", 0, {}, {"INPUT is required"}},
                            {"a list in one argument", "-r 10:1-100000,10:150000-200000 x.vcf.gz --popmap map.txt", 0, {}},
                            {"-r twice", "-r 10:1-100000 -r 10:150000-200000 x.vcf.gz --popmap map.txt", 0, {}},
                            {"an empty region", "-r '' x.vcf.gz --popmap map.txt", 2, {"-r has an empty region"}},
                        });
    writeFile(in.dir.file("bad-regions.txt"), "10 1 200\n10 x\n");
    // bare.vcf.gz is the same data under a name that has no index beside it, and plain.vcf the
    // same data uncompressed. Both are sound files, so the messages may ask for an index or for
    // compression but must not call them invalid.
    ASSERT_EQ(shell("cd '" + in.dir.path().string() + "' && cp x.vcf.gz bare.vcf.gz && gzip -dc x.vcf.gz > plain.vcf"), 0);
    // Separates a region that is badly written, status 2, from one whose chromosome the file does
    // not have, which is a note with status 0. "11" alone is a whole chromosome and is accepted;
    // "11:" promises a position and gives none, so it is refused.
    expectCases(
        in.dir,
        {
            {"a region's syntax",
             "x.vcf.gz -r 10:x-5 --popmap map.txt",
             2,
             {"region '10:x-5' is not chr, chr:pos or chr:beg-end"},
             {"not a valid VCF"}},
            {"a regions file's line",
             "x.vcf.gz -R bad-regions.txt --popmap map.txt",
             2,
             {"bad-regions.txt: line 2: a region is"}},
            {"regions for a sample file", "in.txt -r 10", 2, {"regions (-r, -R) need a VCF or BCF input"}, {"not a valid"}},
            {"a chromosome the file lacks",
             "x.vcf.gz -r 11:1-5,10:1-200000 --popmap map.txt",
             0,
             {"chromosome '11' is not in x.vcf.gz or its index: nothing read there"}},
            {"a whole chromosome the file lacks",
             "x.vcf.gz -r 11,10 --popmap map.txt",
             0,
             {"region '11': chromosome '11' is not in x.vcf.gz or its index: nothing read there"},
             {"is not chr"}},
            {"a name and a colon alone",
             "x.vcf.gz -r 11: --popmap map.txt",
             2,
             {"region '11:' is not chr, chr:pos or chr:beg-end"}},
            {"no index",
             "bare.vcf.gz -r 10 --popmap map.txt",
             1,
             {"The file bare.vcf.gz needs an index (.tbi or .csi) for regions: make one with `tabix -p vcf bare.vcf.gz` or "
              "`bcftools index bare.vcf.gz`"},
             {"not a valid"}},
            {"a plain VCF",
             "plain.vcf -r 10 --popmap map.txt",
             1,
             {"The file plain.vcf is not bgzip-compressed: regions need a bgzip-compressed VCF or a BCF with an index"},
             {"not a valid"}},
        });
    // Every file the run reads, its index too, is refused as an output.
    ASSERT_EQ(shell("cd '" + in.dir.path().string() + "' && cp x.vcf.gz y.vcf.gz && tabix -C -p vcf y.vcf.gz"), 0);
    // Read before the runs, to compare with afterwards. x has a .tbi and y, indexed with tabix -C,
    // a .csi, so both kinds of index are tried as an output.
    const std::string tbi = readFile(in.dir.file("x.vcf.gz.tbi")), csi = readFile(in.dir.file("y.vcf.gz.csi"));
    // The second case writes the path as ./y.vcf.gz.csi, so a plain comparison of names would not
    // find the clash. The third gives no region: the index is protected even when the run has no
    // need of it.
    expectCases(
        in.dir,
        {
            {"the .tbi index as the report",
             "x.vcf.gz -r 10:1-200000 --popmap map.txt -o x.vcf.gz.tbi",
             1,
             {"x.vcf.gz.tbi", "(it is the input's index)"}},
            {"the .csi index as a table",
             "y.vcf.gz -r 10:1-200000 --popmap map.txt -t ./y.vcf.gz.csi",
             1,
             {"y.vcf.gz.csi", "(it is the input's index)"}},
            {"the index without regions", "x.vcf.gz --popmap map.txt -s x.vcf.gz.tbi", 1, {"(it is the input's index)"}},
        });
    // The refusal must come before the output is opened, since opening it for writing would
    // already empty the index. Comparing inside EXPECT_TRUE keeps the binary content out of the
    // failure report.
    EXPECT_TRUE(readFile(in.dir.file("x.vcf.gz.tbi")) == tbi);
    EXPECT_TRUE(readFile(in.dir.file("y.vcf.gz.csi")) == csi);
}

// Each file is named once, by what it is to the run: a fileset by the name
// it was given, then the member at fault where that is another; a regions
// file at fault by its own name, not the input's; a sound input that lacks
// an index not called invalid.
TEST(Messages, TheFileAtFaultNamedOnceByItsRole) {
    const Inputs in;
    writeFile(in.dir.file("set.bim"), "10 rs1 0 x A G\n");
    writeFile(in.dir.file("set.fam"), "F1 i1 0 0 0 -9\n");
    // The length is given because the last byte is zero: built from the literal alone, the string
    // would stop there and hold 3 bytes. With one variant and one individual 3 + 1 x 1 = 4 bytes
    // are right, so the position 'x' in set.bim is the fault to be told.
    writeFile(in.dir.file("set.bed"), std::string("\x6c\x1b\x01\x00", 4));
    // Two variants with one individual need 3 + 2 x ceil(1 / 4) = 5 bytes, while size.bed below
    // has 4. The .bim and .fam are sound, so the size is what must be reported.
    writeFile(in.dir.file("size.bim"), "10 rs1 0 5 A G\n10 rs2 0 6 A G\n");
    writeFile(in.dir.file("size.fam"), "F1 i1 0 0 0 -9\n");
    writeFile(in.dir.file("size.bed"), std::string("\x6c\x1b\x01\x00", 4));
    const std::string badBim = "is not a valid PLINK fileset: set.bim: line 1: the base-pair position 'x' is not an integer\n";
    const std::string badSize =
        "the file has 4 bytes, but 2 variants (size.bim) x 1 individuals (size.fam) need 5 (3 + variants x ceil(individuals / "
        "4))\n";
    // The .bed's size is led by "size.bed: " when the set was given by its prefix, but not when
    // size.bed itself was given, as the name would then stand twice. The .bim is another file than
    // either name and is told in both cases.
    expectCases(in.dir, {
                            {"a .bim line, the set named by its prefix", "set", 1, {"nuvex: The file set " + badBim}},
                            {"a .bim line, the set named by its .bed", "set.bed", 1, {"nuvex: The file set.bed " + badBim}},
                            {"the .bed's size, the set named by its prefix",
                             "size",
                             1,
                             {"nuvex: The file size is not a valid PLINK fileset: size.bed: " + badSize}},
                            {"the .bed's size, the set named by its .bed",
                             "size.bed",
                             1,
                             {"nuvex: The file size.bed is not a valid PLINK fileset: " + badSize}},
                        });
    // Placed after the fileset cases, which need no outside tool and so have already been checked
    // when the test is skipped here.
    if (!in.indexed) GTEST_SKIP() << "no bgzip and tabix to make an indexed VCF";
    writeFile(in.dir.file("bad-regions.txt"), "10 1 200\n10 x\n");
    // Twenty-five bytes keep the 10-byte gzip header and lose the end of the stream, so the file
    // opens as gzip and fails while being read. The doubled backslashes leave the \n for the
    // shell's printf to turn into line ends.
    ASSERT_EQ(shell("cd '" + in.dir.path().string() + "' && printf '10 1 200\\n10 300 400\\n' | gzip -c | head -c 25 > cut.gz"),
              0);
    // The index is there but cut to 30 bytes. Advice to make an index would mislead here, so the
    // message must ask about damage instead and name the .tbi, not the VCF.
    ASSERT_EQ(
        shell("cd '" + in.dir.path().string() + "' && cp x.vcf.gz dam.vcf.gz && head -c 30 x.vcf.gz.tbi > dam.vcf.gz.tbi"), 0);
    // A badly written line in the regions file is a usage error with status 2; a regions file that
    // cannot be read is a failure with status 1. In both, the regions file is named and the sound
    // VCF is left out of it.
    expectCases(
        in.dir,
        {
            {"a regions file's line",
             "x.vcf.gz -R bad-regions.txt --popmap map.txt",
             2,
             {"nuvex: bad-regions.txt: line 2: a region is \"chrom pos\" or \"chrom beg end\" (1-based, inclusive); see "
              "'nuvex --help'\n"}},
            {"a regions file cut short",
             "x.vcf.gz -R cut.gz --popmap map.txt",
             1,
             {"nuvex: The file cut.gz (the regions file) cannot be read (a read error, or its compressed data is corrupt)"},
             {"x.vcf.gz", "not a valid"}},
            {"a damaged index",
             "dam.vcf.gz -r 10 --popmap map.txt",
             1,
             {"nuvex: The file dam.vcf.gz.tbi (the input's index) cannot be read (is it damaged?): regions need it"},
             {"needs an index", "make one", "not a valid"}},
            {"regions on standard input",
             "- -r 10 --popmap map.txt < x.vcf.gz",
             1,
             {"nuvex: The file - has no index (.tbi or .csi): regions need one\n"},
             {"not a valid", "standard input"}},
        });
}

}  // namespace
}  // namespace nuvex
