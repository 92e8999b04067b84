// Reading big JPK maps, on one core unless said otherwise: a generated 64 x 64 map of 2 x 1000
// noisy points a curve (about 97 MB, compressing as recorded data does), written once into the
// build tree by make-jpk-map.
//   InflateOnly    every member of the archive inflated, nothing else (the floor of reading)
//   ReadOnly       every curve read as the batch mode reads it: inflated, decoded, converted
//                  into the analysis record (goal: at most 1.3 x InflateOnly)
//   OpenCurve/0 and OpenCurve/4095: opening the file and its first or last curve (goal: the
//                  last within 2 x the first)
//   MapFill128     the Map tab's fill of a 128 x 128 map (2 x 1000 points) with every core
// Each reports "anon MB", the process's anonymous memory (RSS less mapped file pages) at the end.
#include "formats/CurveFile.h"
#include "formats/MappedFile.h"
#include "session/MapAnalysis.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Map(int side) {
    const std::string path =
        std::string(BENCH_DATA_DIR) + "/scale-" + std::to_string(side) + ".jpk-force-map";
    if (!std::filesystem::exists(path)) {
        const std::string part = path + ".part";
        const std::string command = std::string(MAKE_JPK_MAP) + " " + std::to_string(side) + " " +
                                    std::to_string(side) + " 1000 3000 " + part;
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "bench_scale: %s failed\n", command.c_str());
            std::exit(1);
        }
        std::filesystem::rename(part, path);
    }
    return path;
}

double AnonymousMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    double kb = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> kb;
            break;
        }
        status.ignore(4096, '\n');
    }
    return kb / 1024;
}

void BM_InflateOnly(benchmark::State& state) {
    const std::string path = Map(64);
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string reason;
        auto map = quorvex::MappedFile::Map(fd, reason);
        ::close(fd);
        zip_t* archive = map ? quorvex::OpenZipOverBytes(map->Bytes(), reason) : nullptr;
        if (!archive) {
            state.SkipWithError(reason.c_str());
            return;
        }
        std::size_t bytes = 0;
        const zip_int64_t entries = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < entries; ++i) {
            zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            if (!file) continue;
            for (zip_int64_t n; (n = zip_fread(file, buffer.data(), buffer.size())) > 0;)
                bytes += static_cast<std::size_t>(n);
            zip_fclose(file);
        }
        benchmark::DoNotOptimize(bytes);
        state.counters["anon MB"] = AnonymousMegabytes();
        zip_discard(archive);
    }
}

void BM_ReadOnly(benchmark::State& state) {
    const std::string path = Map(64);
    for (auto _ : state) {
        quorvex::CurveFile file;
        std::string reason;
        if (file.Open(path, reason) != quorvex::OpenStatus::Opened) {
            state.SkipWithError(reason.c_str());
            return;
        }
        std::size_t curves = 0;
        for (;;) {
            quorvex::ForceCurve curve;
            const quorvex::SourceStep step = file.Next(curve, reason);
            if (step == quorvex::SourceStep::End) break;
            curves += step == quorvex::SourceStep::Curve;
        }
        if (curves != 4096) state.SkipWithError("not every curve was read");
        state.counters["anon MB"] = AnonymousMegabytes();
    }
}

void BM_OpenCurve(benchmark::State& state) {
    const std::string path = Map(64);
    const auto index = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        quorvex::CurveFile file;
        std::string reason;
        quorvex::ForceCurve curve;
        if (file.Open(path, reason) != quorvex::OpenStatus::Opened || !file.Seek(index, reason) ||
            file.Next(curve, reason) != quorvex::SourceStep::Curve || curve.Origin.Index != index) {
            state.SkipWithError(reason.c_str());
            return;
        }
    }
}

void BM_MapFill128(benchmark::State& state) {
    const std::string path = Map(128);
    for (auto _ : state) {
        quorvex::FileMap map = quorvex::AnalyseFileMap(path, 0, 0.06f);
        if (!map.Ok || map.Curves != 16384) state.SkipWithError(map.Error.c_str());
        state.counters["anon MB"] = AnonymousMegabytes();
    }
    state.counters["curves/s"] = benchmark::Counter(
        16384.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_InflateOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCurve)->Arg(0)->Arg(4095)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapFill128)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    // As the program does: the zip library's time conversions look at the zone file once.
    if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
