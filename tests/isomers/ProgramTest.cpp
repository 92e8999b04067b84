// The three programs run through pipes, without a terminal, so the closing key wait returns at
// once. Expected standard output is the console transcript without the user's echoed answers.
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using testsupport::ProgramRun;
using testsupport::RunProgram;

namespace {

const std::string Ringcount = RINGCOUNT_PATH;
const std::string Ringcount3 = RINGCOUNT3_PATH;
const std::string Necklace = NECKLACE_PATH;

struct Dialogue {
    const char* name;
    const std::string& program;
    std::string input;
    std::string output;
};

// Runs in an empty directory and checks that nothing was written there.
ProgramRun RunInEmptyDirectory(const std::string& program, const std::string& input) {
    testsupport::TempDir dir;
    ProgramRun run = RunProgram(program, {}, input, dir.Path());
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "the program wrote a file";
    return run;
}

const std::string XyHead =
    "x-y system\nNumber of monomers in the cyclic? How many types of monomers? ";
const std::string ZzHead =
    "z-z system\nNumber of monomers in the cyclic? How many types of monomers? ";
const std::string PolyaHead = "Calculates number of sequence isomers by Polya's theorem\n"
                              "Number of monomers in the cyclic? Number of types of monomer? ";

std::string XyResult(const std::string& total, const std::string& required) {
    return "\nWorking...\nTotal number of isomers: " + total +
           "\nNumber of sequence isomers of required mass: " + required + "\nPress any key to end.";
}

std::string ZzResult(const std::string& total) {
    return "\nWorking...\nTotal number of isomers: " + total + "\nPress any key to end.";
}

std::string PolyaResult(const std::string& count) {
    return "\n\nNumber of isomers = " + count + "\nAny key to end...\n";
}

std::string Repeat(const std::string& s, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += s;
    return all;
}

std::string MonomerPrompts(int first, int last) {
    std::string all;
    for (int i = first; i <= last; ++i) all += "No. of monomer " + std::to_string(i) + " : ";
    return all;
}

} // namespace

TEST(IsomerPrograms, Dialogues) {
    const Dialogue dialogues[] = {
        // the examples of the three dialogues
        {"ringcount example", Ringcount, "4\n2\n2\n",
         XyHead + "No. of monomer 0 : No. of monomer 1 : 2" + XyResult("6", "2")},
        {"ringcount3 example", Ringcount3, "6\n2\n", ZzHead + ZzResult("13")},
        {"necklace example", Necklace, "6\n2\n3\n",
         PolyaHead + "No. of monomer 0 : No. of monomer 1 : 3" + PolyaResult("4")},
        // ringcount
        {"ringcount 6 of 2", Ringcount, "6 2 3",
         XyHead + "No. of monomer 0 : No. of monomer 1 : 3" + XyResult("14", "4")},
        {"ringcount 6 of 3", Ringcount, "6 3 2 2",
         XyHead + MonomerPrompts(0, 1) + "No. of monomer 2 : 2" + XyResult("130", "16")},
        {"ringcount one type", Ringcount, "7 1",
         XyHead + "No. of monomer 0 : 7" + XyResult("1", "1")},
        {"ringcount all of the last type", Ringcount, "5 3 0 0",
         XyHead + MonomerPrompts(0, 1) + "No. of monomer 2 : 5" + XyResult("51", "1")},
        {"ringcount negative count", Ringcount, "4 2 -1",
         XyHead + "No. of monomer 0 : No. of monomer 1 : 5" + XyResult("6", "0")},
        {"ringcount 24 of 24", Ringcount, "24 24" + Repeat(" 1", 23),
         XyHead + MonomerPrompts(0, 22) + "No. of monomer 23 : 1" +
             XyResult("55572324035428506707068726769000", "25852016738884976640000")},
        // the running sum of 23 answers of -2^31 does not overflow
        {"ringcount 23 least counts", Ringcount, "24 24" + Repeat(" -2147483648", 23),
         XyHead + MonomerPrompts(0, 22) + "No. of monomer 23 : 49392123928" +
             XyResult("55572324035428506707068726769000", "0")},
        // ringcount3
        {"ringcount3 6 of 3", Ringcount3, "6 3", ZzHead + ZzResult("92")},
        {"ringcount3 5 of 2", Ringcount3, "5 2", ZzHead + ZzResult("8")},
        {"ringcount3 2 of 2", Ringcount3, "2 2", ZzHead + ZzResult("3")},
        {"ringcount3 one type", Ringcount3, "24 1", ZzHead + ZzResult("1")},
        {"ringcount3 24 of 3", Ringcount3, "24 3", ZzHead + ZzResult("5884491500")},
        {"ringcount3 24 of 24", Ringcount3, "24 24",
         ZzHead + ZzResult("27786162017714481605705838738100")},
        // necklace
        {"necklace 4 of 2", Necklace, "4 2 2",
         PolyaHead + "No. of monomer 0 : No. of monomer 1 : 2" + PolyaResult("2")},
        {"necklace 6 of 3", Necklace, "6 3 2 2",
         PolyaHead + MonomerPrompts(0, 1) + "No. of monomer 2 : 2" + PolyaResult("16")},
        {"necklace 5 of 3", Necklace, "5 3 1 2",
         PolyaHead + MonomerPrompts(0, 1) + "No. of monomer 2 : 2" + PolyaResult("6")},
        {"necklace 12 distinct", Necklace, "12 12" + Repeat(" 1", 11),
         PolyaHead + MonomerPrompts(0, 10) + "No. of monomer 11 : 1" + PolyaResult("39916800")},
        {"necklace one type", Necklace, "12 1",
         PolyaHead + "No. of monomer 0 : 12" + PolyaResult("1")},
        {"necklace single monomer", Necklace, "1 1",
         PolyaHead + "No. of monomer 0 : 1" + PolyaResult("1")},
        // a composition with a negative count has no sequences
        {"necklace negative count", Necklace, "4 3 -1 2",
         PolyaHead + MonomerPrompts(0, 1) + "No. of monomer 2 : 3" + PolyaResult("0")},
        {"necklace least counts", Necklace, "12 12" + Repeat(" -2147483648", 11),
         PolyaHead + MonomerPrompts(0, 10) + "No. of monomer 11 : 23622320140" + PolyaResult("0")},
    };
    for (const auto& d : dialogues) {
        SCOPED_TRACE(d.name);
        const ProgramRun run = RunInEmptyDirectory(d.program, d.input);
        EXPECT_EQ(run.Stdout, d.output);
        EXPECT_EQ(run.Stderr, "");
        EXPECT_EQ(run.ExitStatus, 0);
    }
}

TEST(IsomerPrograms, InvalidSizesAreRefused) {
    const char* sizes[] = {"1 2",  "0 2",  "-3 2", "-2147483648 2", "25 2", "4 0",
                           "4 -1", "4 25", "0 0"};
    for (const char* s : sizes) {
        SCOPED_TRACE(s);
        // Anything after the sizes is not read.
        const std::string input = std::string(s) + " 1 1";
        ProgramRun run = RunProgram(Ringcount, {}, input);
        EXPECT_EQ(run.Stdout, XyHead + "\nValues not valid. Try again\n");
        EXPECT_EQ(run.ExitStatus, 0);
        run = RunProgram(Ringcount3, {}, input);
        EXPECT_EQ(run.Stdout, ZzHead + "\nValues not valid. Try again\n");
        EXPECT_EQ(run.ExitStatus, 0);
    }
    const char* necklaceSizes[] = {"0 1", "-4 1", "-4 -5", "13 1", "13 13", "5 6", "5 0", "5 -1"};
    for (const char* s : necklaceSizes) {
        SCOPED_TRACE(s);
        const ProgramRun run = RunProgram(Necklace, {}, std::string(s) + " 1 1");
        EXPECT_EQ(run.Stdout, PolyaHead + "Error. Invalid values. Exiting.\n");
        EXPECT_EQ(run.ExitStatus, 0);
    }
}

TEST(IsomerPrograms, TooManyMonomers) {
    // ringcount stops as soon as the running sum passes n: the count of type 2 is never asked for,
    // so the input may end right there.
    ProgramRun run = RunProgram(Ringcount, {}, "4 3 3 2");
    EXPECT_EQ(run.Stdout, XyHead + MonomerPrompts(0, 1) + "\nError. Too many monomers. Exiting");
    EXPECT_EQ(run.ExitStatus, 0);
    run = RunProgram(Ringcount, {}, "4 3 5");
    EXPECT_EQ(run.Stdout, XyHead + MonomerPrompts(0, 0) + "\nError. Too many monomers. Exiting");
    EXPECT_EQ(run.ExitStatus, 0);
    // A sum equal to n is not too many.
    run = RunProgram(Ringcount, {}, "4 3 2 2");
    EXPECT_EQ(run.Stdout,
              XyHead + MonomerPrompts(0, 1) + "No. of monomer 2 : 0" + XyResult("24", "2"));

    // necklace reads every count first, so the same first answer is followed by the next prompt.
    run = RunProgram(Necklace, {}, "4 3 5 0");
    EXPECT_EQ(run.Stdout, PolyaHead + MonomerPrompts(0, 1) + "Too many monomers. Exiting");
    EXPECT_EQ(run.ExitStatus, 0);
    run = RunProgram(Necklace, {}, "4 3 5");
    EXPECT_EQ(run.Stdout, PolyaHead + MonomerPrompts(0, 1));
    EXPECT_NE(run.ExitStatus, 0);
    run = RunProgram(Necklace, {}, "4 3 2 2");
    EXPECT_EQ(run.Stdout,
              PolyaHead + MonomerPrompts(0, 1) + "No. of monomer 2 : 0" + PolyaResult("2"));
}

// End of input or an answer that is not a number: a message on standard error, exit status 2,
// and nothing more on standard output after the prompt that asked.
TEST(IsomerPrograms, BadInput) {
    struct Case {
        const std::string& program;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {Ringcount, "", "x-y system\nNumber of monomers in the cyclic? "},
        {Ringcount, "four", "x-y system\nNumber of monomers in the cyclic? "},
        {Ringcount, "4", XyHead},
        {Ringcount, "4 2.5", XyHead},
        {Ringcount, "4 2", XyHead + MonomerPrompts(0, 0)},
        {Ringcount, "4 3 1 x", XyHead + MonomerPrompts(0, 1)},
        {Ringcount, "4 2 99999999999", XyHead + MonomerPrompts(0, 0)},
        {Ringcount3, "", "z-z system\nNumber of monomers in the cyclic? "},
        {Ringcount3, "6 two", ZzHead},
        {Necklace, "",
         "Calculates number of sequence isomers by Polya's theorem\n"
         "Number of monomers in the cyclic? "},
        {Necklace, "6 -", PolyaHead},
        {Necklace, "6 3 1", PolyaHead + MonomerPrompts(0, 1)},
        {Necklace, "6 3 1 1e2", PolyaHead + MonomerPrompts(0, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " <<< \"" + c.input + "\"");
        const ProgramRun run = RunProgram(c.program, {}, c.input);
        EXPECT_EQ(run.Stdout, c.output);
        EXPECT_NE(run.Stderr, "");
        EXPECT_EQ(run.ExitStatus, 2);
    }
}
