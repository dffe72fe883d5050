// The engine's C interface, loaded at run time: the library RAVLIN_LIBRARY
// names, else libravlin.so beside this program or in the build tree above it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ravlin.h"

namespace ravlin::cli {

struct Engine {
  void* handle = nullptr;
  decltype(&ravlin_py_convert) convert = nullptr;
  decltype(&ravlin_py_result_free) free = nullptr;
  decltype(&ravlin_py_result_status) status = nullptr;
  decltype(&ravlin_py_result_exit_class) exitClass = nullptr;
  decltype(&ravlin_py_result_reports_json) reportsJson = nullptr;
  decltype(&ravlin_py_result_manifest_json) manifestJson = nullptr;
  decltype(&ravlin_py_result_artifact) artifact = nullptr;
  decltype(&ravlin_py_result_resource_count) resourceCount = nullptr;
};

// Loads the library into `engine`; false with the message to print in
// `error` (where it looked, or why loading failed).
bool loadEngine(Engine& engine, std::string& error);

}  // namespace ravlin::cli
