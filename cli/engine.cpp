/*
 * Finds the engine's shared library, loads it with dlopen and binds its eight entry points into an
 * Engine. When RAVLIN_LIBRARY is set and non-empty, that path alone is tried; otherwise the
 * program's own directory, its parent, and the parent's lib folder, in that order. The first
 * candidate that is a regular file decides the outcome: a load failure or a missing symbol returns
 * false without trying the rest.
 */
#include "cli/engine.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace ravlin::cli {

namespace {

constexpr std::string_view kLibrary = "libravlin.so";

std::string programDirectory() {
  char buffer[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from its length; a failure falls
  // back to the working directory ".".
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  // Example: "/opt/r/bin/ravlin" gives "/opt/r/bin".
  return path.substr(0, path.rfind('/'));
}

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <typename F>
bool bind(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

bool loadEngine(Engine& engine, std::string& error) {
  std::vector<std::string> tried;
  const char* chosen = std::getenv("RAVLIN_LIBRARY");
  if (chosen != nullptr && *chosen != '\0') {
    // An explicit choice (a sanitizer build, say) must not quietly fall
    // back to some other build.
    tried.emplace_back(chosen);
  } else {
    std::string here = programDirectory();
    tried = {here + "/" + std::string(kLibrary), here + "/../" + std::string(kLibrary),
             here + "/../lib/" + std::string(kLibrary)};
  }
  for (const std::string& path : tried) {
    if (!isFile(path)) continue;
    // Lazy binding: a run calls a fraction of the library's imports, and
    // binding all of them up front costs a symbol search each.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    // A file that exists but will not load ends the search; dlerror gives the loader's reason, or
    // null when it has none.
    if (handle == nullptr) {
      const char* why = dlerror();
      error = "could not load " + path + ": " + (why != nullptr ? why : "unknown error");
      return false;
    }
    engine.handle = handle;
    if (!bind(handle, "ravlin_py_convert", engine.convert) || !bind(handle, "ravlin_py_result_free", engine.free) ||
        !bind(handle, "ravlin_py_result_status", engine.status) ||
        !bind(handle, "ravlin_py_result_exit_class", engine.exitClass) ||
        !bind(handle, "ravlin_py_result_reports_json", engine.reportsJson) ||
        !bind(handle, "ravlin_py_result_manifest_json", engine.manifestJson) ||
        !bind(handle, "ravlin_py_result_artifact", engine.artifact) ||
        !bind(handle, "ravlin_py_result_resource_count", engine.resourceCount)) {
      error = "could not load " + path + ": it lacks the ravlin interface";
      return false;
    }
    return true;
  }
  std::string where;
  // Example: with no RAVLIN_LIBRARY and the program in /x/bin, the message lists
  // /x/bin/libravlin.so, /x/bin/../libravlin.so and /x/bin/../lib/libravlin.so.
  for (const std::string& path : tried) where += (where.empty() ? "" : ", ") + path;
  error = std::string(kLibrary) + " not found (looked at " + where +
          "); build it with scripts/build or set RAVLIN_LIBRARY";
  return false;
}

}  // namespace ravlin::cli
