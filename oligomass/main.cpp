// ringweigh2 and mass: one dialogue, one table. Built twice; OLIGOMASS_VARIANT_MASS selects mass,
// otherwise the program is ringweigh2.
#include "MassTable.h"
#include "OutFile.h"
#include "console.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

#if defined(OLIGOMASS_VARIANT_MASS)
constexpr const oligomass::Variant& Program = oligomass::MassVariant;
#else
constexpr const oligomass::Variant& Program = oligomass::RingWeigh2Variant;
#endif

constexpr const char* TableName = "out.csv";

} // namespace

int main() {
    using oligomass::MaxTypeLimit;
    static_assert(Program.TypeLimit >= 1 && Program.TypeLimit <= MaxTypeLimit);

    // A count above the limit, or below 1, is passed over without a word: the next number is read.
    console::Prompt(Program.TypesPrompt);
    const std::string typesWhat = "the number of monomer types (a whole number from 1 to " +
                                  std::to_string(Program.TypeLimit) + ")";
    int k = 0;
    do {
        k = console::ReadInt(typesWhat);
    } while (k < 1 || k > Program.TypeLimit);

    std::array<float, MaxTypeLimit> masses{};
    for (int i = 1; i <= k; ++i) {
        const std::string number = std::to_string(i);
        console::Prompt("Mass of monomer " + number + "? ");
        masses[static_cast<std::size_t>(i - 1)] =
            console::ReadFloat("the mass of monomer " + number + " (a decimal number)");
    }

    console::Prompt("Maximum no. of monomers in a cyclic? ");
    const int maxSize =
        console::ReadInt("the maximum number of monomers in a cyclic (a whole number)");

    // Only now, with every answer read, is the table started; out.csv itself is replaced only
    // when the whole table is on disk.
    oligomass::ReplacingFile table(TableName);
    bool written =
        table.Open() &&
        oligomass::WriteTable(table, Program,
                              std::span<const float>(masses.data(), static_cast<std::size_t>(k)),
                              maxSize) &&
        table.Commit();
    if (!written) {
        int error = table.Error();
        table.Abandon();
        std::fflush(stdout);
        std::fprintf(stderr, "\nCannot write %s: %s\n", TableName, std::strerror(error));
        console::Prompt("Press any key...");
        console::WaitForKey();
        return 1;
    }

    console::Prompt("\aDone\nPress any key...");
    console::WaitForKey();
    return 0;
}
