#include "cli/own_reports.h"

#include <errno.h>

#include <cstring>

namespace ravlin::cli {

namespace {

using Members = std::vector<std::pair<std::string, Json>>;

// The engine's name for a write error, which the report text puts in
// words; the system's own words for the rest.
std::string errorName(int error) {
  switch (error) {
    case ENOSPC: return "NoSpaceLeft";
    case EDQUOT: return "DiskQuota";
    case EFBIG: return "FileTooBig";
    case EIO: return "InputOutput";
    case EACCES: return "AccessDenied";
    case EPERM: return "PermissionDenied";
    case EROFS: return "ReadOnlyFileSystem";
    case EBADF: return "standard output is not open for writing";
    default: {
      std::string words = std::strerror(error);
      if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = static_cast<char>(words[0] - 'A' + 'a');
      return words;
    }
  }
}

Json direction(std::string title, std::string explanation, std::vector<std::string> command = {}) {
  Members members;
  if (!command.empty()) {
    std::vector<Json> args;
    for (std::string& arg : command) args.push_back(Json::string(std::move(arg)));
    members.emplace_back("command", Json::array(std::move(args)));
  }
  members.emplace_back("explanation", Json::string(std::move(explanation)));
  members.emplace_back("title", Json::string(std::move(title)));
  return Json::object(std::move(members));
}

struct Parts {
  std::string code, title, problem, consequence, severity, loss;
  Json direction;
  std::vector<Json> samples;
};

// Members sorted by key, as the engine writes them.
Json report(Parts p) {
  Members members;
  members.emplace_back("code", Json::string(std::move(p.code)));
  members.emplace_back("consequence", Json::string(std::move(p.consequence)));
  members.emplace_back("count", Json::integer(1));
  members.emplace_back("directions", Json::array({std::move(p.direction)}));
  members.emplace_back("exit_class", Json::string("conversion"));
  if (!p.loss.empty()) members.emplace_back("loss", Json::string(std::move(p.loss)));
  members.emplace_back("problem", Json::string(std::move(p.problem)));
  members.emplace_back("samples", Json::array(std::move(p.samples)));
  members.emplace_back("severity", Json::string(std::move(p.severity)));
  members.emplace_back("title", Json::string(std::move(p.title)));
  return Json::object(std::move(members));
}

}  // namespace

Json stdoutWriteFailed(int error, uint64_t written, uint64_t total) {
  Parts p;
  p.code = "core.writer-output-failed";
  p.title = "THE WRITER COULD NOT FINISH THE OUTPUT";
  p.severity = "error";
  p.problem = "The markdown writer stopped while emitting `stdout` (" + errorName(error) + ").";
  p.consequence = written == 0 ? "Standard output received none of the Markdown."
                               : "Standard output received only the first " + std::to_string(written) + " of " +
                                     std::to_string(total) +
                                     " bytes of the Markdown: discard that incomplete copy before retrying.";
  const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
  p.direction = full ? direction("Make room for the Markdown, then retry",
                                 "Free space where standard output goes, or send it elsewhere (such as to a file "
                                 "named with -o), then run the command again.")
                     : direction("Check where standard output goes, then retry",
                                 "Standard output must be open and take the whole Markdown; or write the Markdown "
                                 "to a file named with -o. Then run the command again.");
  p.samples.push_back(Json::object({{"kind", Json::string("path")},
                                    {"operation", Json::string("write the converted artifact")},
                                    {"path", Json::string("stdout")}}));
  return report(std::move(p));
}

Json mediaNotWritten(uint64_t count, std::string_view artifactName, std::string_view inputName) {
  std::string_view stem = artifactName.substr(0, artifactName.rfind('.'));
  std::string folder = std::string(stem) + "_media/";
  Parts p;
  p.code = "core.media-not-written";
  p.title = "MEDIA FILES WERE NOT WRITTEN";
  p.severity = "warning";
  p.loss = "dropped";
  p.problem = "The document holds " + std::to_string(count) + (count == 1 ? " media file" : " media files") +
              ", which the Markdown links to under `" + folder +
              "`, but standard output carries only the Markdown.";
  p.consequence = "Those links lead nowhere: the media files were not written.";
  p.direction = direction("Publish the media with the Markdown",
                          "Write the Markdown to a file with -o, and its media files are published beside it:",
                          {"ravlin", "-o", std::string(artifactName), std::string(inputName)});
  return report(std::move(p));
}

std::string withOwnReports(std::string_view engineJson, const std::vector<Json>& own) {
  std::string out(engineJson.empty() ? "[]" : engineJson);
  if (own.empty()) return out;
  out.pop_back();  // the array's "]"
  for (const Json& report : own) {
    if (out.size() > 1) out += ',';
    out += writeJson(report);
  }
  return out + "]";
}

}  // namespace ravlin::cli
