// Throughput of EncryptStream on 16 MiB against a bare EVP_aes_256_cfb8 loop over a buffer of
// the same size, in one run; the ratio of the two throughputs is printed at the end.

#include "pvDCPcrypt.h"

#include "Paths.h"
#include "InstallSettings.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 16 * 1024 * 1024;
const QByteArray kKey = "B7E29A4C0D5F18E6A3C94B07F2D6815E";
const QByteArray kIv = "9051836274610583";

QByteArray Buffer() {
    QByteArray out(kSize, Qt::Uninitialized);
    uint32_t x = 12345;
    for (int i = 0; i < kSize; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

void BM_EncryptStream(benchmark::State& state) {
    TMemoryStream stream(Buffer());
    for (auto _ : state) {
        EncryptStream(stream, kKey);
        benchmark::DoNotOptimize(stream.Data().constData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_BareEvpCfb8(benchmark::State& state) {
    QByteArray buffer = Buffer();
    auto* data = reinterpret_cast<unsigned char*>(buffer.data());
    const auto* key = reinterpret_cast<const unsigned char*>(kKey.constData());
    const auto* iv = reinterpret_cast<const unsigned char*>(kIv.constData());
    for (auto _ : state) {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int n = 0;
        if (context == nullptr || EVP_EncryptInit_ex(context, EVP_aes_256_cfb8(), nullptr, key, iv) != 1 ||
            EVP_EncryptUpdate(context, data, &n, data, kSize) != 1 ||
            EVP_EncryptFinal_ex(context, data + n, &n) != 1)
            state.SkipWithError("EVP failed");
        EVP_CIPHER_CTX_free(context);
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

BENCHMARK(BM_EncryptStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Repetitions(7);
BENCHMARK(BM_BareEvpCfb8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Repetitions(7);

// The console report, keeping the seconds per iteration of every repetition.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                seconds_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                               static_cast<double>(run.iterations));
        }
        ConsoleReporter::ReportRuns(reports);
    }

    // The median seconds per iteration of a benchmark, 0 when it did not run.
    double Median(const std::string& name) {
        std::vector<double>& v = seconds_[name];
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> seconds_;
};

} // namespace

int main(int argc, char** argv) {
    // A program folder of its own whose Corvane.ini holds the cipher settings.
    QTemporaryDir folder;
    QFile ini(folder.path() + "/Corvane.ini");
    if (!folder.isValid() || !ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[Cipher]\nDefaultKey=" + kKey + "\nIV=" + kIv + "\n");
    ini.close();
    platform::paths::SetProgramFolder(folder.path());
    platform::InstallSettings::Reload();

    // Repetitions of the two benchmarks interleave, so drifts of the machine hit both alike;
    // flags given on the command line come later and win.
    std::vector<char*> args{argv[0]};
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double stream = reporter.Median("BM_EncryptStream");
    const double bare = reporter.Median("BM_BareEvpCfb8");
    if (stream > 0 && bare > 0) {
        const double mib = static_cast<double>(kSize) / (1024.0 * 1024.0);
        std::printf("\nEncryptStream  %8.1f MiB/s (median %.1f ms per 16 MiB)\n", mib / stream, stream * 1e3);
        std::printf("bare EVP CFB-8 %8.1f MiB/s (median %.1f ms per 16 MiB)\n", mib / bare, bare * 1e3);
        std::printf("throughput ratio EncryptStream / bare EVP: %.3f (target at least 0.9: %s)\n",
                    bare / stream, bare / stream >= 0.9 ? "met" : "NOT met");
    }
    return 0;
}
