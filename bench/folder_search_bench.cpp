// The folder search on 10,000 certificate files: listing, reading and the match key of each,
// beside just reading the same files. Prints the ratio of the two at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "certdesk/cert_info.h"
#include "certdesk/file_list.h"
#include "certdesk/files.h"

namespace {

namespace fs = std::filesystem;

// The serial patch below writes only the low 24 bits of the index, so any count up to 16,777,216
// still gives every file a distinct certificate.
constexpr int kFiles = 10000;

// The folder of certificates, made once: one GOST certificate from openssl, its serial varied.
class CertificateFolder {
  public:
    // Throws when the folder cannot be made, openssl fails or the serial cannot be found, so no
    // benchmark runs against a partial folder.
    CertificateFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && base[0] ? base : "/tmp") + "/certdesk-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        const std::string command =
            "cd '" + folder_.native() +
            "' && openssl genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A "
            "-out key.pem >/dev/null 2>&1 && openssl req -engine gost -new -x509 -utf8 -days 365 "
            "-key key.pem -set_serial 0x10203040506070 -subj '/CN=Иванов Иван/O=ООО "
            "Ромашка/INN=007701234567/unstructuredName=INN=7701234567\\/КПП=770101001' "
            "-outform DER -out seed.der >/dev/null 2>&1";
        // Both openssl outputs are discarded, so this exit status is the only sign that a step of
        // the && chain failed.
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl could not make the certificate");
        std::ifstream in(folder_ / "seed.der", std::ios::binary);
        std::string der((std::istreambuf_iterator<char>(in)), {});
        // The serial given by -set_serial appears in the DER as exactly these bytes, and its
        // offset is where each copy is patched.
        const std::size_t serial = der.find(std::string("\x10\x20\x30\x40\x50\x60\x70", 7));
        if (serial == std::string::npos)
            throw std::runtime_error("serial not found");
        // Only the cert*.cer copies stay in the folder, so the search lists just the kFiles
        // certificates.
        fs::remove(folder_ / "seed.der");
        fs::remove(folder_ / "key.pem");
        for (int i = 0; i < kFiles; ++i) {
            // The index is written big-endian into the last three serial bytes: for i = 300 they
            // become 0x00, 0x01, 0x2C.
            der[serial + 4] = static_cast<char>(i >> 16);
            der[serial + 5] = static_cast<char>(i >> 8);
            der[serial + 6] = static_cast<char>(i);
            char name[32];
            std::snprintf(name, sizeof name, "cert%05d.cer", i);
            std::ofstream(folder_ / name, std::ios::binary) << der;
            // The full paths are kept so that the read-only benchmark opens the files without
            // listing the folder.
            paths_.push_back((folder_ / name).native());
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~CertificateFolder() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    const fs::path& Folder() const { return folder_; }
    const std::vector<std::string>& Paths() const { return paths_; }

  private:
    fs::path folder_;
    std::vector<std::string> paths_;
};

// The folder is built on the first call, shared by both benchmarks and removed by the destructor
// at exit.
const CertificateFolder& Folder() {
    static const CertificateFolder folder;
    return folder;
}

void BM_FolderSearch(benchmark::State& state) {
    const fs::path& folder = Folder().Folder();
    const std::string tokenKey(64, '\x5A');  // a key that no file matches: every file is looked at
    for (auto _ : state) {
        int matches = 0;
        // Listing, reading and keying are all inside the timed loop. The count goes to
        // DoNotOptimize so that the work is not dropped.
        for (const fs::path& name : certdesk::ListFiles(folder, "*.cer", certdesk::faArchive))
            if (certdesk::GetCertMatchKey(certdesk::ReadFileToString(folder / name)) == tokenKey)
                ++matches;
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

// The baseline reads the same files in 64 KiB chunks with plain system calls, with no listing or
// parsing. A file that fails to open adds nothing.
void BM_ReadFilesOnly(benchmark::State& state) {
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const std::string& path : Folder().Paths()) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
                total += static_cast<std::size_t>(got);
            if (fd >= 0)
                ::close(fd);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

// MinTime also appears in the run's name, which is why main looks up the suffix "/min_time:2.000".
BENCHMARK(BM_FolderSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadFilesOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Remembers each benchmark's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    // Only iteration runs are kept, not aggregates, and a later run under the same name replaces
    // an earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times_[run.benchmark_name()] = {run.GetAdjustedRealTime(),
                                                run.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
    struct Times {
        double real;
        double cpu;
    };
    std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Making the folder here keeps openssl and the 10,000 writes out of the first benchmark's
    // timing.
    Folder();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto search = reporter.times_.find("BM_FolderSearch/min_time:2.000");
    const auto read = reporter.times_.find("BM_ReadFilesOnly/min_time:2.000");
    // When a filter leaves either benchmark out, no ratio is printed. For example, 180 ms for the
    // search against 60 ms for reading prints 3.00.
    if (search != reporter.times_.end() && read != reporter.times_.end())
        std::printf("folder search / reading only: %.2f (real time), %.2f (CPU time)\n",
                    search->second.real / read->second.real, search->second.cpu / read->second.cpu);
    benchmark::Shutdown();
    return 0;
}
