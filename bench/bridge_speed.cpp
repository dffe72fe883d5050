// Conversions through the C interface, timed from outside the engine: what
// a caller of libravlin.so sees, worker thread and memory included.
//
//   ravlin_bridge_speed tiny [COUNT] [LOAD]     a 12-byte text, COUNT times,
//                                               beside LOAD processes that
//                                               keep a core busy each
//   ravlin_bridge_speed threads [ROWS] [THREADS] [EACH]
//                                               a CSV of ROWS rows, EACH
//                                               conversions on one thread,
//                                               then on THREADS threads at
//                                               once; outputs compared
//   ravlin_bridge_speed file PATH [COUNT]       a file by path, COUNT times
//
// Every mode prints the machine first (processor, cores, load) and, per
// conversion, the page faults and context switches the process took
// (getrusage counts every thread of the process).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ravlin.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string firstLineWith(const char* path, const char* key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line;
  }
  return {};
}

void printMachine() {
  std::string model = firstLineWith("/proc/cpuinfo", "model name");
  const size_t colon = model.find(':');
  model = colon == std::string::npos ? "unknown" : model.substr(colon + 2);
  std::string load = firstLineWith("/proc/loadavg", "");
  std::printf("machine: %s, %u cores, load average %s\n", model.c_str(), std::thread::hardware_concurrency(),
              load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1)).c_str());
}

struct Usage {
  long minorFaults;
  long majorFaults;
  long voluntarySwitches;
  long involuntarySwitches;
  double cpuSeconds;  // user and system, every thread
};

Usage usageNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  return Usage{u.ru_minflt, u.ru_majflt, u.ru_nvcsw, u.ru_nivcsw, cpu};
}

void printPerConversion(const Usage& before, const Usage& after, double conversions) {
  std::printf("  per conversion: %.2f page faults (%.2f major), %.2f context switches (%.2f voluntary)\n",
              static_cast<double>(after.minorFaults - before.minorFaults + after.majorFaults - before.majorFaults) /
                  conversions,
              static_cast<double>(after.majorFaults - before.majorFaults) / conversions,
              static_cast<double>(after.voluntarySwitches - before.voluntarySwitches + after.involuntarySwitches -
                                  before.involuntarySwitches) /
                  conversions,
              static_cast<double>(after.voluntarySwitches - before.voluntarySwitches) / conversions);
}

struct Request {
  std::string options;
  std::u16string path;
  std::string bytes;
  BridgeRequest raw{};

  void bind() {
    raw = BridgeRequest{};
    raw.options_json = reinterpret_cast<const uint8_t*>(options.data());
    raw.options_len = options.size();
    if (path.empty()) {
      raw.input_bytes = reinterpret_cast<const uint8_t*>(bytes.data());
      raw.input_bytes_len = bytes.size();
    } else {
      raw.input_path = reinterpret_cast<const uint16_t*>(path.data());
      raw.input_path_len = path.size();
    }
  }
};

Request bytesRequest(std::string name, std::string bytes) {
  Request r;
  r.options = "{\"schema\":1,\"input\":{\"kind\":\"bytes\",\"name\":\"" + name +
              "\"},\"output\":{\"kind\":\"memory\",\"artifact_name\":\"out.md\"}}";
  r.bytes = std::move(bytes);
  r.bind();
  return r;
}

Request pathRequest(const std::string& path) {
  Request r;
  r.options = "{\"schema\":1,\"input\":{\"kind\":\"path\"},\"output\":{\"kind\":\"memory\",\"artifact_name\":\"out.md\"}}";
  r.path.assign(path.begin(), path.end());  // the bench's paths are ASCII
  r.bind();
  return r;
}

// Converts and returns the artifact; exits on anything but a conversion.
// With a reference, compares the artifact with it in place (copying it would
// put the caller's own allocation into the figures) and returns "same" or
// "different".
std::string convertOnce(const Request& request, const std::string* reference = nullptr) {
  BridgeResult* result = ravlin_py_convert(&request.raw);
  if (result == nullptr || ravlin_py_result_status(result) != RAVLIN_CONVERTED) {
    uint64_t n = 0;
    const uint8_t* reports = ravlin_py_result_reports_json(result, &n);
    std::fprintf(stderr, "conversion failed: %.*s\n", static_cast<int>(n), reports);
    std::exit(1);
  }
  uint64_t n = 0;
  const uint8_t* artifact = ravlin_py_result_artifact(result, &n);
  std::string out = reference == nullptr ? std::string(reinterpret_cast<const char*>(artifact), n)
                    : n == reference->size() && std::memcmp(artifact, reference->data(), n) == 0 ? "same"
                                                                                                   : "different";
  ravlin_py_result_free(result);
  return out;
}

// LOAD processes that each keep a core busy until the bench ends; started
// before the bench has a thread of its own to fork with.
void startLoad(long load) {
  for (long i = 0; i < load; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
  }
  if (load > 0) std::printf("beside %ld processes that each keep a core busy\n", load);
}

int tiny(long count) {
  const Request request = bytesRequest("tiny.txt", "Hello world\n");
  convertOnce(request);  // the first one starts the worker and maps its memory
  std::vector<double> batches;
  const Usage before = usageNow();
  for (int b = 0; b < 5; ++b) {
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
      BridgeResult* result = ravlin_py_convert(&request.raw);
      if (result == nullptr || ravlin_py_result_status(result) != RAVLIN_CONVERTED) return 1;
      ravlin_py_result_free(result);
    }
    batches.push_back(secondsSince(start) * 1e6 / static_cast<double>(count));
  }
  const Usage after = usageNow();
  std::sort(batches.begin(), batches.end());
  std::printf("tiny text through the C interface: %.1f us per conversion (median of 5 batches of %ld; "
              "best %.1f, worst %.1f)\n",
              batches[2], count, batches[0], batches[4]);
  printPerConversion(before, after, 5.0 * static_cast<double>(count));
  // The worker and the caller both count: time either spins waiting for
  // the other is here.
  std::printf("  processor time per conversion: %.1f us\n",
              (after.cpuSeconds - before.cpuSeconds) * 1e6 / (5.0 * static_cast<double>(count)));
  return 0;
}

std::string makeCsv(long rows) {
  static const char* const kWords[] = {"report", "quarter", "revenue", "growth", "market", "customer",
                                       "service", "product", "Zürich", "Kraków", "São", "Paulo"};
  std::string csv = "id,date,customer,city,amount,quantity,status,note\n";
  uint64_t state = 2024;
  auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>(state >> 33);
  };
  for (long i = 1; i <= rows; ++i) {
    csv += std::to_string(i) + ",2024-" + std::to_string(1 + next() % 12) + "-" + std::to_string(1 + next() % 28);
    csv += ",\"" + std::string(kWords[next() % 12]) + ", " + kWords[next() % 12] + "\"," + kWords[next() % 12];
    csv += "," + std::to_string(next() % 99999) + "." + std::to_string(next() % 100) + "," +
           std::to_string(next() % 500) + ",open,";
    for (uint32_t w = 0, n = 3 + next() % 9; w < n; ++w) csv += std::string(w ? " " : "") + kWords[next() % 12];
    csv += "\n";
  }
  return csv;
}

int threads(long rows, unsigned threadCount, long each) {
  const Request request = bytesRequest("table.csv", makeCsv(rows));
  const std::string reference = convertOnce(request);
  std::printf("CSV of %ld rows: %.2f MB in, %.2f MB out; %ld conversions per thread\n", rows,
              static_cast<double>(request.bytes.size()) / 1e6, static_cast<double>(reference.size()) / 1e6, each);

  // Each thread warms its worker up first (its first two conversions fill
  // its block cache), then all start together.
  auto run = [&](unsigned n) {
    std::atomic<long> mismatches{0};
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < n; ++t) {
      pool.emplace_back([&] {
        for (int i = 0; i < 2; ++i) {
          if (convertOnce(request, &reference) != "same") mismatches.fetch_add(1);
        }
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        for (long i = 0; i < each; ++i) {
          if (convertOnce(request, &reference) != "same") mismatches.fetch_add(1);
        }
      });
    }
    while (ready.load() != n) std::this_thread::yield();
    const Usage before = usageNow();
    const auto start = Clock::now();
    go.store(true);
    for (std::thread& t : pool) t.join();
    const double seconds = secondsSince(start);
    const Usage after = usageNow();
    const double conversions = static_cast<double>(n) * static_cast<double>(each);
    std::printf("%u thread%s: %.3f s, %.1f conversions/s, %.1f MB/s; outputs %s\n", n, n == 1 ? "" : "s", seconds,
                conversions / seconds, conversions * static_cast<double>(request.bytes.size()) / 1e6 / seconds,
                mismatches.load() == 0 ? "identical to the single conversion" : "DIFFERENT");
    printPerConversion(before, after, conversions);
    // Processor time per conversion: equal for both runs when nothing but
    // free cores limits the threads (a loaded machine has fewer to give).
    std::printf("  processor time per conversion: %.2f ms\n", (after.cpuSeconds - before.cpuSeconds) * 1e3 / conversions);
    if (mismatches.load() != 0) std::exit(1);
    return conversions / seconds;
  };
  const double one = run(1);
  const double many = run(threadCount);
  std::printf("throughput %u threads / 1 thread: %.2f x (%u cores)\n", threadCount, many / one,
              std::thread::hardware_concurrency());
  return 0;
}

// The first conversion of the process against the repeated ones: the first
// pays for every page and thread it is the first to touch. The artifact is
// compared in place, so the caller's copy of it (timed apart) stays out of
// both figures.
int file(const std::string& path, long count) {
  const Request request = pathRequest(path);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const double megabytes = static_cast<double>(in.tellg()) / 1e6;
  Usage before = usageNow();
  auto start = Clock::now();
  BridgeResult* result = ravlin_py_convert(&request.raw);
  const double first = secondsSince(start);
  Usage after = usageNow();
  if (result == nullptr || ravlin_py_result_status(result) != RAVLIN_CONVERTED) {
    std::fprintf(stderr, "conversion failed\n");
    return 1;
  }
  uint64_t n = 0;
  const uint8_t* artifact = ravlin_py_result_artifact(result, &n);
  start = Clock::now();
  const std::string reference(reinterpret_cast<const char*>(artifact), n);
  const double copy = secondsSince(start);
  ravlin_py_result_free(result);
  const long firstFaults = after.minorFaults - before.minorFaults + after.majorFaults - before.majorFaults;
  std::printf("%s: first conversion %.1f ms, processor %.1f ms, %.0f page faults per MB of input "
              "(the caller's copy of the artifact: %.1f ms more)\n",
              path.c_str(), first * 1e3, (after.cpuSeconds - before.cpuSeconds) * 1e3,
              static_cast<double>(firstFaults) / megabytes, copy * 1e3);
  printPerConversion(before, after, 1);
  std::vector<double> times;
  std::vector<long> faults;
  before = usageNow();
  for (long i = 0; i < count; ++i) {
    const long faultsBefore = usageNow().minorFaults;
    start = Clock::now();
    if (convertOnce(request, &reference) != "same") {
      std::fprintf(stderr, "output changed between conversions\n");
      return 1;
    }
    times.push_back(secondsSince(start));
    faults.push_back(usageNow().minorFaults - faultsBefore);
  }
  after = usageNow();
  if (count > 0) {
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("  repeated: best %.1f ms, median %.1f ms over %ld, processor %.1f ms each\n", times.front() * 1e3,
                median * 1e3, count, (after.cpuSeconds - before.cpuSeconds) * 1e3 / static_cast<double>(count));
    printPerConversion(before, after, static_cast<double>(count));
    const long second = faults.front();
    std::sort(faults.begin(), faults.end());
    std::printf("  page faults: %ld in the second conversion, median %ld, most %ld\n", second,
                faults[faults.size() / 2], faults.back());
    std::printf("  first / repeated median: %.2f\n", first / median);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("  peak resident memory: %.1f MiB\n", static_cast<double>(u.ru_maxrss) / 1024.0);
  return 0;
}

long argOr(int argc, char** argv, int i, long fallback) { return i < argc ? std::atol(argv[i]) : fallback; }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "tiny" && mode != "threads" && !(mode == "file" && argc > 2)) {
    std::fprintf(stderr, "usage: %s tiny [COUNT] [LOAD] | threads [ROWS] [THREADS] [EACH] | file PATH [COUNT]\n", argv[0]);
    return 2;
  }
  printMachine();
  if (mode == "tiny") {
    startLoad(argOr(argc, argv, 3, 0));
    return tiny(argOr(argc, argv, 2, 2000));
  }
  if (mode == "threads") {
    return threads(argOr(argc, argv, 2, 20000), static_cast<unsigned>(argOr(argc, argv, 3, 8)),
                   argOr(argc, argv, 4, 8));
  }
  return file(argv[2], argOr(argc, argv, 3, 10));
}
