// The batch mode's command line: its options, their checks and its usage text.
#pragma once

#include "batch/CalibrationTable.h"
#include "curve/ForceCurve.h"
#include "curve/PhysicalUnits.h"
#include "fits/Indentation.h"
#include "fits/Methods.h"
#include "fits/Viscoelastic.h"
#include "output/Series.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::batch {

// The program's name, as its messages begin.
inline constexpr const char* Program = "quorvex";

struct Options {
    bool Help = false;
    bool Version = false;
    bool Info = false;
    bool Summary = false;
    // The method of --method; without it each curve gets its default (fits/Methods.h).
    std::uint8_t FitMethod = MethodByCurve;
    float Spring = DefaultSpringConstant;
    Calibration Given;           // the calibration given on the command line
    std::string CalibrationFile; // --calibration; empty: none
    std::vector<CalibrationRow> CalibrationRows;
    std::string LogFile;
    bool HaveLog = false;
    std::string TableFile; // --table; empty: no results table
    // The output folders, as option and folder, in the order of the command line; an option
    // given twice keeps its last folder.
    std::vector<std::pair<std::string, std::string>> OutputFolders;
    int Jobs = 0;
    std::size_t Shard = 0, Shards = 0; // --shard I/N; 0: the whole run
    bool ShardAuto = false;            // --shard auto: the shard from the array job's variables
    bool MergeTables = false, MergeLogs = false;
    std::vector<std::string> Files;
    // --plot's options, and the first of them given (they need --plot).
    int PlotCurves = -1; // -1: every curve of a file of one, the first 16 of a file of several
    std::vector<MapQuantity> PlotMaps = {MapQuantity::Fad};
    std::string PlotFormat = "png";
    int PlotWidth = 800, PlotHeight = 600;
    int PlotFontSize = 0; // --plot-font-size: the text's pixels; 0: from the picture's size
    std::string PlotOptionGiven;
    fits::IndentSettings Indent;      // Indent.Model null: no indentation fit
    std::string IndentOption;         // an indentation option given (it needs --indent)
    bool TipAngleGiven = false;       // --tip-angle given; else the model's default angle
    bool SampleBondedGiven = false;   // --sample-bonded given (it needs --sample-thickness)
    fits::ViscoSettings Viscoelastic; // --viscoelastic power-law and --viscoelastic-t0
    std::string ViscoOption;          // --viscoelastic-t0 given (it needs --viscoelastic)

    const std::string* OutputFolder(std::string_view option) const {
        for (const auto& [name, folder] : OutputFolders) {
            if (name == option) return &folder;
        }
        return nullptr;
    }
};

// The usage text of --help.
std::string UsageText();

// Reads the command line into the options; returns the usage error, empty when there is none.
std::string ParseArguments(const std::vector<std::string>& args, Options& options);

// Whether a path names a curve file: an existing file from which a curve is read, or a name
// that only a curve format gives.
bool IsCurveFile(const std::string& path);

} // namespace quorvex::batch
