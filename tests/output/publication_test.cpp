#include "output/publication.h"

#include <gtest/gtest.h>

#include "support/killed_writer.h"
#include "support/temp_dir.h"
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/digest.h"
#include "core/utf.h"
#include "document/document.h"
#include "output/media_naming.h"
#include "platform/own_names.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

namespace stdfs = std::filesystem;

#define ESCAPED_FF "\xED\xB3\xBF"
#define FFFD "\xEF\xBF\xBD"

constexpr std::string_view kArtifact = "# Report\n";
constexpr std::string_view kManifest = R"({"schema":"orvex.ravlin.artifact-manifest"})";
constexpr std::string_view kDir = testing::TempDir::kDirectory;
using testing::TempDir;

// --- what is on disk


void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The texts, sorted, joined by " | ".
std::string sortedJoin(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : " | ") + text;
  return out;
}

// TempDir::tree, ravlin's own hidden names shown without their random
// digits (".report.md.ravlin.json.*.retired"), the contents of those that
// then share a name joined (sortedJoin).
std::map<std::string, std::string> shownTree(const TempDir& dir) {
  std::map<std::string, std::string> out;
  std::map<std::string, std::vector<std::string>> own;
  for (auto& [path, content] : dir.tree()) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    OwnName parsed;
    if (!parseOwnName(std::string_view(path).substr(folder.size()), &parsed)) {
      out[path] = content;
      continue;
    }
    std::string shown = folder + "." + std::string(parsed.kept) + ".*";
    if (parsed.writer.pid != 0) shown += ".<writer>";
    own[shown + (parsed.kind == OwnKind::partial ? ".partial" : ".retired")].push_back(content);
  }
  for (auto& [shown, contents] : own) out[shown] = sortedJoin(contents);
  return out;
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// --- a file system that fails on request

enum class Op { exists, createDirectories, removeFile, openDirectory, createExclusive, write, closeFile,
                renameReplace, renameNoReplace, lockDirectory, removeName, syncFile, syncDirectory,
                syncFileSystem };

struct Injector {
  Op op = Op::exists;
  int nth = 0;  // fail the nth call of `op` (from 1); 0: never
  Error error = Error::None;
  // Runs before the nth call of `op` instead of failing it.
  std::function<void()> before;
  // Runs before every call.
  std::function<void(Op)> each;
  std::map<Op, int> calls;

  bool strike(Op o) {
    if (each) each(o);
    int n = ++calls[o];
    if (o != op || n != nth) return false;
    if (before) {
      before();
      return false;
    }
    return true;
  }
};

Injector& injectorOf(void* ctx) { return *static_cast<Injector*>(ctx); }

FileSystem injectingFileSystem(Injector& injector) {
  static const FileSystem real = posixFileSystem();
  FileSystem fs = real;
  fs.context = &injector;
  fs.exists = [](void* ctx, std::string_view path) -> Status {
    if (injectorOf(ctx).strike(Op::exists)) return injectorOf(ctx).error;
    return real.exists(nullptr, path);
  };
  fs.createDirectories = [](void* ctx, std::string_view path) -> Status {
    if (injectorOf(ctx).strike(Op::createDirectories)) return injectorOf(ctx).error;
    return real.createDirectories(nullptr, path);
  };
  fs.removeFile = [](void* ctx, std::string_view path) -> Status {
    if (injectorOf(ctx).strike(Op::removeFile)) return injectorOf(ctx).error;
    return real.removeFile(nullptr, path);
  };
  fs.openDirectory = [](void* ctx, std::string_view path) -> Result<DirectoryHandle> {
    if (injectorOf(ctx).strike(Op::openDirectory)) return injectorOf(ctx).error;
    return real.openDirectory(nullptr, path);
  };
  fs.createExclusive = [](void* ctx, DirectoryHandle dir, std::string_view name) -> Result<FileHandle> {
    if (injectorOf(ctx).strike(Op::createExclusive)) return injectorOf(ctx).error;
    return real.createExclusive(nullptr, dir, name);
  };
  fs.write = [](void* ctx, FileHandle file, const uint8_t* data, size_t length) -> Result<size_t> {
    if (injectorOf(ctx).strike(Op::write)) return injectorOf(ctx).error;
    return real.write(nullptr, file, data, length);
  };
  fs.closeFile = [](void* ctx, FileHandle file) -> Status {
    Status closed = real.closeFile(nullptr, file);  // the descriptor goes either way
    if (injectorOf(ctx).strike(Op::closeFile)) return injectorOf(ctx).error;
    return closed;
  };
  fs.renameReplace = [](void* ctx, DirectoryHandle dir, std::string_view from, std::string_view to) -> Status {
    if (injectorOf(ctx).strike(Op::renameReplace)) return injectorOf(ctx).error;
    return real.renameReplace(nullptr, dir, from, to);
  };
  fs.renameNoReplace = [](void* ctx, DirectoryHandle dir, std::string_view from, std::string_view to) -> Status {
    if (injectorOf(ctx).strike(Op::renameNoReplace)) return injectorOf(ctx).error;
    return real.renameNoReplace(nullptr, dir, from, to);
  };
  fs.lockDirectory = [](void* ctx, std::string_view path) -> Result<DirectoryHandle> {
    if (injectorOf(ctx).strike(Op::lockDirectory)) return injectorOf(ctx).error;
    return real.lockDirectory(nullptr, path);
  };
  fs.removeName = [](void* ctx, DirectoryHandle dir, std::string_view name) -> Status {
    if (injectorOf(ctx).strike(Op::removeName)) return injectorOf(ctx).error;
    return real.removeName(nullptr, dir, name);
  };
  fs.syncFile = [](void* ctx, FileHandle file) -> Status {
    if (injectorOf(ctx).strike(Op::syncFile)) return injectorOf(ctx).error;
    return real.syncFile(nullptr, file);
  };
  fs.syncDirectory = [](void* ctx, DirectoryHandle dir) -> Status {
    if (injectorOf(ctx).strike(Op::syncDirectory)) return injectorOf(ctx).error;
    return real.syncDirectory(nullptr, dir);
  };
  fs.syncFileSystem = [](void* ctx, DirectoryHandle dir) -> Status {
    if (injectorOf(ctx).strike(Op::syncFileSystem)) return injectorOf(ctx).error;
    return real.syncFileSystem(nullptr, dir);
  };
  return fs;
}

// --- manifests as publication writes them

// One media entry of a manifest: its kind, path and recorded digest (none
// when empty).
struct Listed {
  std::string kind;
  std::string path;
  std::string digest;
};

std::string digestOf(std::string_view bytes) {
  char hex[kDigestHexLength];
  blake3SerialHex(bytes.data(), bytes.size(), hex);
  return std::string(hex, kDigestHexLength);
}

// `text` with "<dir>" and "<out>" standing for the directory and the output.
std::string withPaths(std::string_view text, const std::string& directory, const std::string& output) {
  std::string out(text);
  for (auto [mark, value] : {std::pair<std::string_view, const std::string&>{"<dir>", directory}, {"<out>", output}}) {
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size())) {
      out.replace(at, mark.size(), value);
    }
  }
  return out;
}

const Listed kOldImage{"embedded", "report_media/image-1.png", digestOf("old image")};

// A manifest as publication writes one, listing `media`.
std::string manifestListing(const std::vector<Listed>& media) {
  std::string text =
      R"({"artifact":{"digest":{"algorithm":"blake3-256","value":")" + std::string(64, 'a') +
      R"("},"format":"markdown"},"schema":"orvex.ravlin.artifact-manifest","schema_version":2,"media":[)";
  for (size_t i = 0; i < media.size(); ++i) {
    text += (i > 0 ? "," : "") + std::string(R"({"kind":")") + media[i].kind + R"(","path":")" + media[i].path + "\"";
    if (!media[i].digest.empty()) {
      text += R"(,"digest":{"algorithm":"blake3-256","scope":"content","value":")" + media[i].digest + "\"}";
    }
    text += "}";
  }
  return text + "]}";
}

// --- one publication, as the driver runs it

struct Outcome {
  Status status;
  std::vector<Report> reports;
};

class PublicationTest : public ::testing::Test {
 protected:
  // The output `name` in the temporary directory with `mediaCount` images.
  void prepare(std::string_view name, int mediaCount, bool overwrite) {
    output_ = dir() / name;
    settings_.destination = OutputDestination::Path;
    settings_.output = output_;
    settings_.overwrite = overwrite;
    mediaData_.clear();
    for (int i = 0; i < mediaCount; ++i) mediaData_.push_back("image bytes " + std::to_string(i + 1));
  }

  Outcome publish(const FileSystem& fs, const FileIdentity* input = nullptr) {
    Arena& arena = arena_;
    // Media names as naming gives them for this destination.
    Document doc(arena);
    for (size_t i = 0; i < mediaData_.size(); ++i) {
      MediaResource r;
      r.mime = {static_cast<uint32_t>(doc.textPool.size()), 9};
      EXPECT_TRUE(doc.textPool.append(i == 0 ? "image/png" : "image/gif").ok());
      r.data = {static_cast<uint32_t>(doc.resourceData.size()), static_cast<uint32_t>(mediaData_[i].size())};
      EXPECT_TRUE(doc.resourceData.append(mediaData_[i]).ok());
      EXPECT_TRUE(doc.mediaResources.push(r).ok());
    }
    auto media = nameMediaResources(arena, settings_.output, doc);
    EXPECT_TRUE(media.ok());

    // Emission's part: the artifact staged beside its destination.
    FileSystem real = posixFileSystem();
    auto artifact = createStagedFile(real, settings_.output);
    EXPECT_TRUE(artifact.ok());
    EXPECT_TRUE(writeStagedFile(real, *artifact, kArtifact.data(), kArtifact.size()).ok());

    ReportCollector collector(arena, 4, 16384);
    Outcome run;
    run.status = publishOutput(arena, fs, settings_, "in.docx", kManifest, *media, &*artifact, collector, input);
    // The driver's part: the staged artifact is discarded on every way out.
    discardStagedFile(real, *artifact);
    auto finished = collector.finishReports();
    EXPECT_TRUE(finished.ok());
    run.reports.assign(finished->reports, finished->reports + finished->count);
    // Whatever happened, the reports must still make valid JSON.
    EXPECT_TRUE(writeReportsJson(arena, finished->span()).ok());
    return run;
  }

  std::map<std::string, std::string> freshTree(int mediaCount) const {
    std::map<std::string, std::string> t{{"report.md", std::string(kArtifact)},
                                         {"report.md.ravlin.json", std::string(kManifest)}};
    if (mediaCount > 0) t["report_media"] = std::string(kDir);
    for (int i = 0; i < mediaCount; ++i) {
      t["report_media/image-" + std::to_string(i + 1) + (i == 0 ? ".png" : ".gif")] =
          "image bytes " + std::to_string(i + 1);
    }
    return t;
  }

  // A previous output with one picture, as ravlin wrote it.
  std::map<std::string, std::string> oldTree() const {
    return {{"report.md", "old artifact"},
            {"report.md.ravlin.json", manifestListing({kOldImage})},
            {"report_media", std::string(kDir)},
            {"report_media/image-1.png", "old image"}};
  }
  void writeOldTree() {
    for (const auto& [name, content] : oldTree()) {
      if (content == kDir) {
        stdfs::create_directories(dir() / name);
      } else {
        writeFile(dir() / name, content);
      }
    }
  }

  // The same with a second picture, which its manifest lists too.
  void writeOldTreeWithTwoImages() {
    writeOldTree();
    writeFile(dir() / "report_media/image-2.gif", "old 2");
    writeFile(dir() / "report.md.ravlin.json",
              manifestListing({kOldImage, {"embedded", "report_media/image-2.gif", digestOf("old 2")}}));
  }

  // A fresh temporary directory (loops over cases take one per case).
  void renew() {
    temp_.reset();
    temp_.emplace();
  }
  const TempDir& dir() const { return *temp_; }

  std::optional<TempDir> temp_{std::in_place};
  Arena arena_;
  std::string output_;
  ConversionSettings settings_;
  std::vector<std::string> mediaData_;
};

void expectFileOperationFailed(const Outcome& run, std::string_view step, std::string_view path, Error error) {
  ASSERT_EQ(run.status.error(), Error::Failed);
  ASSERT_EQ(run.reports.size(), 1u);
  const Report& r = run.reports[0];
  EXPECT_EQ(r.code, "core.file-operation-failed");
  EXPECT_EQ(r.problem, "I could not " + std::string(step) + ": the operating system reported `" +
                           std::string(errorName(error)) + "`.");
  EXPECT_EQ(r.location.kind, LocationKind::Path);
  EXPECT_EQ(r.location.text, path);
  EXPECT_EQ(r.location.operation, step);
}

TEST_F(PublicationTest, PublishesArtifactMediaAndManifest) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    renew();
    prepare("report.md", 2, overwrite);
    size_t before = openDescriptors();
    Outcome run = publish(posixFileSystem());
    ASSERT_TRUE(run.status.ok());
    EXPECT_TRUE(run.reports.empty());
    EXPECT_EQ(dir().tree(), freshTree(2));
    EXPECT_EQ(openDescriptors(), before);
  }
}

// What a killed publication of this output staged goes with the next one;
// what a live writer stages (this process's, another output's) stays, and
// so does one that is the input (a partial output being recovered).
TEST_F(PublicationTest, RemovesWhatAKilledWriterOfTheOutputStaged) {
  for (auto [overwrite, recovered] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(::testing::Message() << "overwrite " << overwrite << " recovered " << recovered);
    renew();
    prepare("report.md", 2, overwrite);
    stdfs::create_directories(dir() / "report_media");
    testing::stageThenGetKilled({dir() / "report.md", dir() / "report.md.ravlin.json",
                                 dir() / "report_media/image-2.gif", dir() / "other.md"});
    FileSystem fs = posixFileSystem();
    const std::string liveDestination = dir() / "report.md";
    auto live = createStagedFile(fs, liveDestination);
    ASSERT_TRUE(live.ok());
    std::string killedOther, killedOwn;
    for (const std::string& name : dir().names()) {
      if (name.starts_with(".other.md.")) killedOther = name;
      if (name.starts_with(".report.md.") && name != live->temporary() && !name.starts_with(".report.md.ravlin")) {
        killedOwn = name;
      }
    }
    ASSERT_FALSE(killedOther.empty());
    ASSERT_FALSE(killedOwn.empty());
    auto input = fs.pathIdentity(fs.context, dir() / killedOwn);
    ASSERT_TRUE(input.ok());

    ASSERT_TRUE(publish(fs, recovered ? &*input : nullptr).status.ok());
    auto expected = freshTree(2);
    expected[killedOther] = "partial";
    if (recovered) expected[killedOwn] = "partial";
    expected[std::string(live->temporary())] = "";
    EXPECT_EQ(dir().tree(), expected);
    discardStagedFile(fs, *live);
  }
}

TEST_F(PublicationTest, WithoutMediaCreatesNoMediaDirectory) {
  prepare("report.md", 0, false);
  ASSERT_TRUE(publish(posixFileSystem()).status.ok());
  EXPECT_EQ(dir().tree(), freshTree(0));
}

TEST_F(PublicationTest, OverwriteReplacesThePreviousOutput) {
  // With and without a previous manifest: a missing one is nothing to retire.
  for (bool oldManifest : {true, false}) {
    renew();
    writeOldTree();
    if (!oldManifest) stdfs::remove_all(dir() / "report_media");
    if (!oldManifest) stdfs::remove(dir() / "report.md.ravlin.json");
    prepare("report.md", 1, true);
    ASSERT_TRUE(publish(posixFileSystem()).status.ok());
    EXPECT_EQ(dir().tree(), freshTree(1));
  }
}

// An overwrite deletes or replaces a media file only when it is still what
// ravlin wrote for this output and no other output uses it. A previous
// media file that is not is kept, with a note; one where the new picture
// goes stops the publication before anything changes. Each case publishes
// one image (image-1.png) over a previous output whose manifest lists what
// the case says.
TEST_F(PublicationTest, OverwriteDeletesAndReplacesOnlyTheMediaItWrote) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;  // beside the previous output and its media folder
    std::vector<Listed> listed;                // by the previous manifest
    const char* gone;                          // the file deleted, or none
    const char* kept;                          // the file a note names, or none
    const char* because;                       // the note's reason
    const char* inTheWay = nullptr;            // why image-1.png is not replaced, when it is not
  };
  auto file = [](const char* name, const char* bytes) {
    return [=](const TempDir& d) { writeFile(d / name, bytes); };
  };
  auto manifestOf = [](const char* name, std::vector<Listed> listed) {
    return [=](const TempDir& d) {
      writeFile(d / "report_media/image-2.gif", "old 2");
      writeFile(d / name, manifestListing(listed));
    };
  };
  const std::string old2 = digestOf("old 2");
  const Listed listed2{"embedded", "report_media/image-2.gif", old2};
  const Case cases[] = {
      {"ravlin's own, unchanged", file("report_media/image-2.gif", "old 2"), {listed2}, "image-2.gif", nullptr, ""},
      {"listed twice", file("report_media/image-2.gif", "old 2"), {listed2, listed2}, "image-2.gif", nullptr, ""},
      {"replaced by the new output", file("report_media/image-1.png", "old image"), {kOldImage}, nullptr, nullptr,
       ""},
      {"listed but not there", nullptr, {listed2}, nullptr, nullptr, ""},
      {"bytes changed since", file("report_media/image-2.gif", "mine"), {listed2}, nullptr, "image-2.gif",
       "no longer holds the bytes that manifest recorded"},
      {"no digest recorded", file("report_media/image-2.gif", "old 2"), {{"embedded", "report_media/image-2.gif", ""}},
       nullptr, "image-2.gif", "has no digest in that manifest to check it against"},
      {"a text file", file("report_media/image-9.txt", "notes"),
       {{"embedded", "report_media/image-9.txt", digestOf("notes")}}, nullptr, "image-9.txt",
       "does not have a name I give media"},
      {"a script", file("report_media/image-9.sh", "rm -rf"),
       {{"embedded", "report_media/image-9.sh", digestOf("rm -rf")}}, nullptr, "image-9.sh",
       "does not have a name I give media"},
      {"a number ravlin never writes", file("report_media/image-01.png", "z"),
       {{"embedded", "report_media/image-01.png", digestOf("z")}}, nullptr, "image-01.png",
       "does not have a name I give media"},
      {"a symbolic link to the recorded bytes",
       [](const TempDir& d) {
         writeFile(d / "victim.gif", "old 2");
         stdfs::create_symlink("../victim.gif", d / "report_media/image-2.gif");
       },
       {listed2}, nullptr, "image-2.gif", "is a symbolic link"},
      {"a hard link",
       [](const TempDir& d) {
         writeFile(d / "keep.gif", "old 2");
         stdfs::create_hard_link(d / "keep.gif", d / "report_media/image-2.gif");
       },
       {listed2}, nullptr, "image-2.gif", "has other names (hard links)"},
      {"a directory", [](const TempDir& d) { stdfs::create_directory(d / "report_media/image-2.gif"); }, {listed2},
       nullptr, "image-2.gif", "is not a regular file"},
      {"listed by report.markdown's manifest", manifestOf("report.markdown.ravlin.json", {listed2}), {listed2},
       nullptr, "image-2.gif", "is also listed by `<dir>/report.markdown.ravlin.json`"},
      {"listed by report's manifest", manifestOf("report.ravlin.json", {listed2}), {listed2}, nullptr,
       "image-2.gif", "is also listed by `<dir>/report.ravlin.json`"},
      {"listed by another stem's manifest", manifestOf("report.v2.md.ravlin.json", {listed2}), {listed2},
       "image-2.gif", nullptr, ""},
      {"another manifest of the stem unreadable",
       [](const TempDir& d) {
         writeFile(d / "report_media/image-2.gif", "old 2");
         writeFile(d / "report.txt.ravlin.json", "{not json");
       },
       {listed2}, nullptr, "image-2.gif", "may be listed by `<dir>/report.txt.ravlin.json`, which I could not read"},
      // Not files of the folder that ravlin wrote: nothing is said of them.
      {"the source's own reference", file("report_media/image-4.png", "external"),
       {{"external", "report_media/image-4.png", digestOf("external")}}, nullptr, nullptr, ""},
      {"outside the folder",
       [](const TempDir& d) {
         writeFile(d / "victim.png", "v");
         stdfs::create_directories(d / "report_media/sub");
         writeFile(d / "report_media/sub/image-1.png", "s");
         stdfs::create_directories(d / "other_media");
         writeFile(d / "other_media/image-1.png", "o");
       },
       {{"embedded", "report_media/../victim.png", digestOf("v")},
        {"embedded", "../victim.png", digestOf("v")},
        {"embedded", "/tmp/victim.png", digestOf("v")},
        {"embedded", "report_media/sub/image-1.png", digestOf("s")},
        {"embedded", "other_media/image-1.png", digestOf("o")},
        {"embedded", "report_media", ""},
        {"embedded", "report_media/.", ""}},
       nullptr, nullptr, ""},
      // Where the new image-1.png goes.
      {"in the way: changed since", file("report_media/image-1.png", "mine"), {kOldImage}, nullptr, nullptr, "",
       "it no longer holds the bytes the previous manifest of `<out>` recorded"},
      {"in the way: no digest recorded", file("report_media/image-1.png", "old image"),
       {{"embedded", "report_media/image-1.png", ""}}, nullptr, nullptr, "",
       "the previous manifest of `<out>` records no digest to check it against"},
      {"in the way: not listed", file("report_media/image-1.png", "old image"), {listed2}, nullptr, nullptr, "",
       "the previous manifest of `<out>` does not list it"},
      {"in the way: no previous manifest",
       [](const TempDir& d) {
         stdfs::remove(d / "report.md.ravlin.json");
         writeFile(d / "report_media/image-1.png", "old image");
       },
       {}, nullptr, nullptr, "", "`<out>` has no manifest to list it"},
      {"in the way: previous manifest unreadable",
       [](const TempDir& d) {
         writeFile(d / "report.md.ravlin.json", "{not json");
         writeFile(d / "report_media/image-1.png", "old image");
       },
       {}, nullptr, nullptr, "", "I could not read the previous manifest of `<out>`"},
      {"in the way: a symbolic link to the recorded bytes",
       [](const TempDir& d) {
         writeFile(d / "victim.png", "old image");
         stdfs::create_symlink("../victim.png", d / "report_media/image-1.png");
       },
       {kOldImage}, nullptr, nullptr, "", "it is a symbolic link"},
      {"in the way: a hard link",
       [](const TempDir& d) {
         writeFile(d / "keep.png", "old image");
         stdfs::create_hard_link(d / "keep.png", d / "report_media/image-1.png");
       },
       {kOldImage}, nullptr, nullptr, "", "it has other names (hard links)"},
      {"in the way: listed by report.markdown's manifest",
       [](const TempDir& d) {
         writeFile(d / "report_media/image-1.png", "old image");
         writeFile(d / "report.markdown.ravlin.json", manifestListing({kOldImage}));
       },
       {kOldImage}, nullptr, nullptr, "", "`<dir>/report.markdown.ravlin.json` lists it too"},
      {"in the way: another manifest of the stem unreadable",
       [](const TempDir& d) {
         writeFile(d / "report_media/image-1.png", "old image");
         writeFile(d / "report.txt.ravlin.json", "{not json");
       },
       {kOldImage}, nullptr, nullptr, "",
       "`<dir>/report.txt.ravlin.json` may list it, and I could not read that manifest"},
      {"in the way: in a media folder that is a link",
       [](const TempDir& d) {
         stdfs::remove(d / "report_media");
         stdfs::create_directory(d / "elsewhere");
         writeFile(d / "elsewhere/image-1.png", "old image");
         stdfs::create_directory_symlink("elsewhere", d / "report_media");
       },
       {kOldImage}, nullptr, nullptr, "", "it is in `<dir>/report_media`, which is a link or not a folder"},
  };
  auto expand = [this](std::string_view text) { return withPaths(text, dir().path(), output_); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    renew();
    writeFile(dir() / "report.md", "old artifact");
    stdfs::create_directory(dir() / "report_media");
    writeFile(dir() / "report.md.ravlin.json", manifestListing(c.listed));
    if (c.make) c.make(dir());
    auto expected = dir().tree();
    prepare("report.md", 1, true);
    Outcome run = publish(posixFileSystem());
    if (c.inTheWay != nullptr) {
      ASSERT_EQ(run.status.error(), Error::Failed);
      EXPECT_EQ(dir().tree(), expected);
      ASSERT_EQ(run.reports.size(), 1u);
      const Report& r = run.reports[0];
      const std::string path = dir() / "report_media/image-1.png";
      EXPECT_EQ(r.code, "core.media-in-the-way");
      EXPECT_EQ(r.problem, "`" + path + "` is in the way of a picture of `" + output_ + "`: " + expand(c.inTheWay) +
                               ", so I did not replace it.");
      EXPECT_EQ(r.consequence, "Nothing was published or changed; the new conversion was discarded.");
      EXPECT_EQ(r.location.text, path);
      EXPECT_EQ(r.severity, Severity::Error);
      EXPECT_FALSE(r.directions.empty());
      continue;
    }
    ASSERT_TRUE(run.status.ok());
    expected["report.md"] = std::string(kArtifact);
    expected["report.md.ravlin.json"] = std::string(kManifest);
    expected["report_media/image-1.png"] = "image bytes 1";
    if (c.gone != nullptr) {
      EXPECT_EQ(expected.erase("report_media/" + std::string(c.gone)), 1u);
    }
    EXPECT_EQ(dir().tree(), expected);
    if (c.kept == nullptr) {
      EXPECT_TRUE(run.reports.empty());
      continue;
    }
    ASSERT_EQ(run.reports.size(), 1u);
    const Report& note = run.reports[0];
    const std::string path = dir() / ("report_media/" + std::string(c.kept));
    EXPECT_EQ(note.code, "core.media-kept");
    EXPECT_EQ(note.problem, "`" + path + "`, which the previous manifest of `" + output_ + "` listed, " +
                                expand(c.because) + ", so I did not delete it.");
    EXPECT_EQ(note.severity, Severity::Note);
    EXPECT_FALSE(note.hasLoss);
    EXPECT_EQ(note.location.text, path);
    EXPECT_EQ(note.directions.empty(), std::string_view(c.because).starts_with("is also listed"));
  }

  // Listed files alone: the emptied folder goes. Through a link to another
  // folder, nothing goes, and the note says so.
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked);
    renew();
    writeOldTree();
    writeFile(dir() / "report.md.ravlin.json",
              manifestListing({{"embedded", "report_media/image-1.png", digestOf("old image")}}));
    if (linked) {
      stdfs::rename(dir() / "report_media", dir() / "elsewhere");
      stdfs::create_directory_symlink("elsewhere", dir() / "report_media");
    }
    prepare("report.md", 0, true);
    Outcome run = publish(posixFileSystem());
    ASSERT_TRUE(run.status.ok());
    auto expected = freshTree(0);
    if (linked) {
      // tree() names what the link reaches by the folder's own name.
      expected["elsewhere"] = std::string(kDir);
      expected["elsewhere/image-1.png"] = "old image";
      EXPECT_TRUE(stdfs::is_symlink(dir() / "report_media"));
      ASSERT_EQ(run.reports.size(), 1u);
      EXPECT_EQ(run.reports[0].problem, "`" + (dir() / "report_media/image-1.png") +
                                            "`, which the previous manifest of `" + output_ +
                                            "` listed, is in `" + (dir() / "report_media") +
                                            "`, which is a link or not a folder, so I did not delete it.");
    } else {
      EXPECT_TRUE(run.reports.empty());
    }
    EXPECT_EQ(dir().tree(), expected);
  }
}

// One of ravlin's own hidden names for `kept`, as an unfinished
// publication leaves it.
std::string ownName(std::string_view kept, OwnKind kind, StagedWriter writer = {}, uint8_t last = 0x26) {
  const uint8_t bytes[8] = {0x2c, 0x53, 0xe7, 0x64, 0xf0, 0x7c, 0x2e, last};
  char out[kMaxOwnNameBytes];
  return std::string(out, ownNameFor(kind, kept, bytes, writer, out));
}

// What a publication that did not end left (the manifests it worked from,
// under hidden names; pictures it had set aside) is finished by the next
// publication with overwrite: the files they list go on the terms the
// previous manifest's do, a picture set aside that is not ravlin's goes
// back, and the manifests go once it is done. Such names are anybody's to
// make, so each case is also an attack: a record planted or edited never
// makes a user's file go, nor a file outside the media folder.
TEST_F(PublicationTest, FinishesWhatAnUnfinishedPublicationLeft) {
  const std::string retired = ownName("report.md.ravlin.json", OwnKind::retired);
  const std::string aside = "report_media/" + ownName("image-2.gif", OwnKind::retired);
  const Listed listed2{"embedded", "report_media/image-2.gif", digestOf("old 2")};
  TempDir killedIn;
  const StagedWriter gone = testing::stageThenGetKilled({killedIn / "x"});
  const StagedWriter live = posixFileSystem().currentWriter(nullptr);
  auto file = [](std::string name, std::string bytes) {
    return [=](const TempDir& d) { writeFile(d / name, bytes); };
  };
  auto record = [](std::string name, std::vector<Listed> listed) {
    return [=](const TempDir& d) { writeFile(d / name, manifestListing(listed)); };
  };
  struct Case {
    const char* what;
    std::vector<std::function<void(const TempDir&)>> make;
    std::map<std::string, std::string> left;  // beside the new output
    const char* note = nullptr;               // a "core.media-kept" note's problem, if any
    bool recordIsTheInput = false;
  };
  const std::string changed =
      "`<dir>/report_media/image-2.gif`, which the previous manifest of `<out>` listed, no longer holds the bytes "
      "that manifest recorded, so I did not delete it.";
  const Case cases[] = {
      {"a picture of the previous output a record lists",
       {file("report_media/image-2.gif", "old 2"), record(retired, {listed2})},
       {}},
      {"a picture set aside that a record lists", {file(aside, "old 2"), record(retired, {listed2})}, {}},
      {"many records, from one unfinished publication after another",
       {file("report_media/image-2.gif", "old 2"),
        [&](const TempDir& d) {
          for (uint8_t i = 0; i < 8; ++i) {
            writeFile(d / ownName("report.md.ravlin.json", OwnKind::retired, {}, i), manifestListing({listed2}));
          }
        }},
       {}},
      {"a picture a staged manifest lists, its writer gone",
       {file("report_media/image-2.gif", "old 2"),
        record(ownName("report.md.ravlin.json", OwnKind::partial, gone), {listed2})},
       {}},
      // Not ravlin's, or not provably: it stays, or goes back where it was.
      {"a picture set aside that nothing lists", {file(aside, "old 2")}, {{"report_media/image-2.gif", "old 2"}}},
      // Back, it is judged like any picture a record lists.
      {"a picture set aside, changed since",
       {file(aside, "mine"), record(retired, {listed2})},
       {{"report_media/image-2.gif", "mine"}},
       changed.c_str()},
      {"a picture set aside that is a hard link",
       {file("keep.gif", "old 2"),
        [&](const TempDir& d) { stdfs::create_hard_link(d / "keep.gif", d / aside); }, record(retired, {listed2})},
       {{"keep.gif", "old 2"}, {"report_media/image-2.gif", "old 2"}},
       "`<dir>/report_media/image-2.gif`, which the previous manifest of `<out>` listed, has other names (hard "
       "links), so I did not delete it."},
      {"a picture set aside whose name is taken",
       {file(aside, "mine"), file("report_media/image-2.gif", "someone's")},
       {{"report_media/image-2.gif", "someone's"}, {"report_media/.image-2.gif.*.retired", "mine"}},
       "`<dir>/report_media/.image-2.gif.2c53e764f07c2e26.retired`, a picture that an unfinished publication of "
       "`<out>` set aside, is not one I can tell I wrote, and I could not give it back its name `image-2.gif`: "
       "the operating system reported `PathAlreadyExists`."},
      {"a file set aside that is not a picture",
       {file("report_media/" + ownName("notes.txt", OwnKind::retired), "notes"),
        record(retired, {{"embedded", "report_media/notes.txt", digestOf("notes")}})},
       {{"report_media/.notes.txt.*.retired", "notes"}}},
      {"a picture a record lists, changed since",
       {file("report_media/image-2.gif", "mine"), record(retired, {listed2})},
       {{"report_media/image-2.gif", "mine"}},
       changed.c_str()},
      {"a record naming files outside the folder",
       {file("victim.png", "v"), [](const TempDir& d) { stdfs::create_directory(d / "other_media"); },
        file("other_media/image-1.png", "o"),
        record(retired,
               {{"embedded", "../victim.png", digestOf("v")},
                {"embedded", "report_media/../victim.png", digestOf("v")},
                {"embedded", "other_media/image-1.png", digestOf("o")}})},
       {{"victim.png", "v"}, {"other_media", std::string(kDir)}, {"other_media/image-1.png", "o"}}},
      // Not records at all: left alone, and what they name with them.
      // (tree() shows the link by the name of the file it leads to.)
      {"a record that is a link",
       {file("report_media/image-2.gif", "old 2"), record("other.json", {listed2}),
        [&](const TempDir& d) { stdfs::create_symlink("other.json", d / retired); }},
       {{"report_media/image-2.gif", "old 2"}, {"other.json", manifestListing({listed2})}}},
      {"a record that is not a manifest",
       {file(retired, "{not json")},
       {{".report.md.ravlin.json.*.retired", "{not json"}}},
      {"a staged manifest of a live writer",
       {file("report_media/image-2.gif", "old 2"),
        record(ownName("report.md.ravlin.json", OwnKind::partial, live), {listed2})},
       {{"report_media/image-2.gif", "old 2"},
        {".report.md.ravlin.json.*.<writer>.partial", manifestListing({listed2})}}},
      {"a record that is the input",
       {file("report_media/image-2.gif", "old 2"), record(retired, {listed2})},
       {{"report_media/image-2.gif", "old 2"}, {".report.md.ravlin.json.*.retired", manifestListing({listed2})}},
       nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    renew();
    writeOldTree();
    for (const auto& make : c.make) make(dir());
    prepare("report.md", 1, true);
    std::optional<FileIdentity> input;
    if (c.recordIsTheInput) input = *posixFileSystem().pathIdentity(nullptr, dir() / retired);
    Outcome run = publish(posixFileSystem(), input ? &*input : nullptr);
    ASSERT_TRUE(run.status.ok());
    auto expected = freshTree(1);
    for (const auto& [name, content] : c.left) expected[name] = content;
    EXPECT_EQ(shownTree(dir()), expected);
    EXPECT_EQ(stdfs::is_symlink(dir() / retired), std::string_view(c.what) == "a record that is a link");
    if (c.note == nullptr) {
      EXPECT_TRUE(run.reports.empty());
      continue;
    }
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].code, "core.media-kept");
    EXPECT_EQ(run.reports[0].problem, withPaths(c.note, dir().path(), output_));
  }
}

// A file judged ravlin's that is swapped, linked or changed between the
// judgement and its deletion is kept: the deletion looks again.
TEST_F(PublicationTest, MediaChangedDuringTheCommitIsKept) {
  const std::pair<std::function<void(const TempDir&)>, std::string_view> changes[] = {
      {[](const TempDir& d) {
         stdfs::remove(d / "report_media/image-2.gif");
         writeFile(d / "report_media/image-2.gif", "mine");
       },
       "no longer holds the bytes that manifest recorded"},
      {[](const TempDir& d) { stdfs::create_hard_link(d / "report_media/image-2.gif", d / "mine.gif"); },
       "has other names (hard links)"},
  };
  for (const auto& [change, because] : changes) {
    SCOPED_TRACE(because);
    renew();
    writeOldTreeWithTwoImages();
    prepare("report.md", 1, true);
    Injector injector;
    injector.op = Op::renameNoReplace;  // the previous manifest's retirement, after the judgement
    injector.nth = 1;
    injector.before = [&] { change(dir()); };
    Outcome run = publish(injectingFileSystem(injector));
    ASSERT_TRUE(run.status.ok());
    EXPECT_TRUE(stdfs::exists(dir() / "report_media/image-2.gif"));
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_NE(run.reports[0].problem.find(because), std::string_view::npos);
  }
}

// A previous image whose deletion fails stays, and a note says so. It is
// moved aside to be looked at and deleted; one that cannot be deleted
// there goes back under its name.
TEST_F(PublicationTest, APreviousImageThatCannotBeDeletedIsSaid) {
  struct Failure {
    Op op;
    int nth;  // the retirement's: the previous manifest is moved aside first, image-1.png replaces a file
    Error error;
  };
  const Failure failures[] = {{Op::renameNoReplace, 2, Error::ReadOnlyFileSystem},  // moving it aside
                              {Op::removeName, 1, Error::AccessDenied}};            // deleting it there
  for (auto [op, nth, error] : failures) {
    SCOPED_TRACE(errorName(error));
    renew();
    writeOldTreeWithTwoImages();
    prepare("report.md", 1, true);
    Injector injector;
    injector.op = op;
    injector.nth = nth;
    injector.error = error;
    Outcome run = publish(injectingFileSystem(injector));
    ASSERT_TRUE(run.status.ok());
    auto expected = freshTree(1);
    expected["report_media/image-2.gif"] = "old 2";
    EXPECT_EQ(dir().tree(), expected);
    ASSERT_EQ(run.reports.size(), 1u);
    const Report& note = run.reports[0];
    EXPECT_EQ(note.code, "core.media-kept");
    EXPECT_EQ(note.severity, Severity::Note);
    EXPECT_EQ(note.problem, "`" + (dir() / "report_media/image-2.gif") + "`, which the previous manifest of `" +
                                output_ + "` listed, could not be deleted: the operating system reported `" +
                                std::string(errorName(error)) + "`.");
    EXPECT_EQ(note.consequence, "The file stays in the media folder; the new output does not refer to it.");
    ASSERT_EQ(note.directions.size(), 1u);
    EXPECT_EQ(note.directions[0].explanation,
              "I could not delete this file. Check that no document refers to it, then delete it yourself once the "
              "cause in the error above is corrected (the folder's permissions, a read-only file system).");
  }
}

// The media are staged in the folder the media paths name then. Another
// folder put in its place before the commit is not where they would be
// published, nor where the files were judged: nothing changes, in either.
TEST_F(PublicationTest, AMediaFolderReplacedBeforeTheCommitStopsIt) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    renew();
    if (overwrite) writeOldTree();
    prepare("report.md", 1, overwrite);
    Injector injector;
    injector.op = Op::lockDirectory;
    injector.nth = 1;
    injector.before = [&] {
      // The folder staged in moves away with someone's file where the new
      // image goes; the one put in its place holds a copy ravlin wrote.
      stdfs::rename(dir() / "report_media", dir() / "moved");
      writeFile(dir() / "moved/image-1.png", "mine");
      stdfs::create_directory(dir() / "report_media");
      writeFile(dir() / "report_media/image-1.png", "old image");
    };
    auto expected = overwrite ? oldTree() : std::map<std::string, std::string>{};
    expected["moved"] = std::string(kDir);
    expected["moved/image-1.png"] = "mine";
    expected["report_media"] = std::string(kDir);
    expected["report_media/image-1.png"] = "old image";
    Outcome run = publish(injectingFileSystem(injector));
    expectFileOperationFailed(run, "publish the staged output", dir() / "report_media", Error::PathAlreadyExists);
    EXPECT_EQ(dir().tree(), expected);
  }
}

std::atomic<int> gSignalsArrived{0};
extern "C" void countSignal(int) { gSignalsArrived.fetch_add(1); }

bool blocked(int signal) {
  sigset_t mask;
  EXPECT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
  return sigismember(&mask, signal) == 1;
}

// From the previous manifest's retirement to the deletion of the previous
// media, signals sent to the publishing thread wait: Ctrl-C there would
// leave the new Markdown beside the old pictures without a manifest. They
// arrive once it is over, and the thread's mask is as it was, a signal
// its caller blocked still blocked.
TEST_F(PublicationTest, TheCommitHoldsSignalsUntilItEnds) {
  struct sigaction action = {}, saved = {};
  action.sa_handler = countSignal;
  ASSERT_EQ(sigaction(SIGUSR2, &action, &saved), 0);
  sigset_t callersOwn, callersMask;
  sigemptyset(&callersOwn);
  sigaddset(&callersOwn, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &callersOwn, &callersMask), 0);

  writeOldTreeWithTwoImages();
  prepare("report.md", 1, true);
  std::map<Op, bool> held;
  gSignalsArrived = 0;
  int arrivedWhileHeld = 0;
  Injector injector;
  injector.each = [&](Op op) {
    held[op] = blocked(SIGINT) && blocked(SIGTERM) && blocked(SIGUSR2) && !blocked(SIGSEGV);
    if (op == Op::renameNoReplace) pthread_kill(pthread_self(), SIGUSR2);
    if (held[op]) arrivedWhileHeld += gSignalsArrived.load();
  };
  Outcome run = publish(injectingFileSystem(injector));
  const int arrived = gSignalsArrived.load();
  const bool stillOwn = blocked(SIGUSR1);
  const bool intFree = !blocked(SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &callersMask, nullptr), 0);
  ASSERT_EQ(sigaction(SIGUSR2, &saved, nullptr), 0);

  ASSERT_TRUE(run.status.ok());
  EXPECT_EQ(dir().tree(), freshTree(1)) << "the previous image-2.gif is gone";
  // Staging and waiting for the directory come before: interruptible.
  EXPECT_FALSE(held.at(Op::createExclusive));
  EXPECT_FALSE(held.at(Op::lockDirectory));
  EXPECT_TRUE(held.at(Op::renameNoReplace));
  EXPECT_TRUE(held.at(Op::renameReplace));
  EXPECT_TRUE(held.at(Op::removeName));
  EXPECT_EQ(arrivedWhileHeld, 0);
  EXPECT_EQ(arrived, 1);
  EXPECT_TRUE(stillOwn);
  EXPECT_TRUE(intFree);
}

TEST_F(PublicationTest, RelativeToTheCurrentDirectory) {
  std::string saved = stdfs::current_path().string();
  ASSERT_EQ(chdir(dir().path().c_str()), 0);
  prepare("", 2, false);
  settings_.output = "report.md";
  Outcome run = publish(posixFileSystem());
  ASSERT_EQ(chdir(saved.c_str()), 0);
  ASSERT_TRUE(run.status.ok());
  EXPECT_EQ(dir().tree(), freshTree(2));
}

// Without overwrite nothing is replaced. A media file where one of the
// output's goes is no destination --overwrite would replace either (no
// manifest of the output vouches for it): the report says why it stays,
// and what another output's is.
TEST_F(PublicationTest, RefusesAnExistingDestination) {
  struct Case {
    const char* name;  // what exists, holding "someone's"
    const char* otherManifest;  // another output's manifest listing it, if any
    const char* problem;
  };
  const Case cases[] = {
      {"report.md", nullptr, "`<dir>/report.md` already exists, and I do not replace files unless asked to."},
      {"report.md.ravlin.json", nullptr,
       "`<dir>/report.md.ravlin.json` already exists, and I do not replace files unless asked to."},
      {"report_media/image-2.gif", nullptr,
       "`<dir>/report_media/image-2.gif` is in the way of a picture of `<out>`: `<out>` has no manifest to list it, "
       "so I did not replace it."},
      {"report_media/image-2.gif", "report.markdown.ravlin.json",
       "`<dir>/report_media/image-2.gif` is in the way of a picture of `<out>`: "
       "`<dir>/report.markdown.ravlin.json` lists it too, so I did not replace it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    renew();
    stdfs::create_directories(dir() / "report_media");
    writeFile(dir() / c.name, "someone's");
    if (c.otherManifest != nullptr) {
      writeFile(dir() / c.otherManifest, manifestListing({{"embedded", c.name, digestOf("someone's")}}));
    }
    auto before = dir().tree();
    prepare("report.md", 2, false);
    Outcome run = publish(posixFileSystem());
    ASSERT_EQ(run.status.error(), Error::Failed);
    EXPECT_EQ(dir().tree(), before);
    ASSERT_EQ(run.reports.size(), 1u);
    const Report& r = run.reports[0];
    EXPECT_EQ(r.problem, withPaths(c.problem, dir().path(), output_));
    EXPECT_EQ(r.location.text, dir() / c.name);
    EXPECT_EQ(r.severity, Severity::Error);
    EXPECT_EQ(r.exitClass, ExitClass::Conversion);
    ASSERT_EQ(r.directions.size(), 1u);
    if (std::string_view(c.name).starts_with("report_media/")) {
      EXPECT_EQ(r.code, "core.media-in-the-way");
      EXPECT_TRUE(r.directions[0].command.empty());
      continue;
    }
    EXPECT_EQ(r.code, "core.destination-exists");
    EXPECT_EQ(r.title, "THE DESTINATION ALREADY EXISTS");
    EXPECT_EQ(r.consequence, "The existing file is untouched and the new conversion was discarded.");
    EXPECT_EQ(r.location.operation, "commit the output");
    EXPECT_EQ(r.directions[0].title, "Replace it deliberately");
    std::vector<std::string_view> command(r.directions[0].command.begin(), r.directions[0].command.end());
    EXPECT_EQ(command, (std::vector<std::string_view>{"ravlin", "--overwrite", "in.docx", "-o", output_}));
  }
}

// One failure at each step: the report names the step, and exactly the
// promised files are left, never a temporary one or a manifest that claims
// files that are not there, nor a media folder with nothing published in
// it that the publication made. Once the output has begun to change, the
// manifests it worked from are left as records for the next publication.
TEST_F(PublicationTest, EachFailedStepLeavesTheDocumentedFiles) {
  struct Case {
    const char* what;
    bool overwrite;
    Op op;
    int nth;
    Error error;
    std::string_view step;
    std::string_view path;  // relative to the temporary directory
    // What is left: the previous output (overwrite) or nothing, plus these.
    std::map<std::string, std::string> left;
  };
  const std::string media = std::string(kDir);
  const std::string png = "image bytes 1";
  const std::string art(kArtifact);
  const std::string record = ".report.md.ravlin.json.*.retired";
  const std::string staged(kManifest);
  // The previous manifest, retired, and the one staged.
  const std::string both = sortedJoin({manifestListing({kOldImage}), staged});
  const Case cases[] = {
      {"probe", false, Op::exists, 2, Error::AccessDenied, "inspect an output path", "report.md.ravlin.json", {}},
      {"stage manifest", false, Op::createExclusive, 1, Error::NoSpaceLeft, "stage the manifest",
       "report.md.ravlin.json", {}},
      {"write manifest", false, Op::write, 1, Error::DiskQuota, "write the staged manifest", "report.md.ravlin.json",
       {}},
      {"close manifest", false, Op::closeFile, 1, Error::InputOutput, "write the staged manifest",
       "report.md.ravlin.json", {}},
      {"media directory", false, Op::createDirectories, 1, Error::ReadOnlyFileSystem, "create the media directory",
       "report_media", {}},
      {"stage media", false, Op::createExclusive, 3, Error::TooManyOpenFiles, "stage a media file",
       "report_media/image-2.gif", {}},
      {"write media", false, Op::write, 3, Error::FileTooBig, "write a staged media file",
       "report_media/image-2.gif", {}},
      {"lock the directory", false, Op::lockDirectory, 1, Error::AccessDenied, "lock the output directory", "", {}},
      {"publish artifact", false, Op::renameNoReplace, 1, Error::FileBusy, "publish the staged output", "report.md",
       {}},
      {"publish media", false, Op::renameNoReplace, 2, Error::InputOutput, "publish the staged output",
       "report_media/image-1.png", {{"report.md", art}, {record, staged}}},
      {"publish last media", false, Op::renameNoReplace, 3, Error::CrossDevice, "publish the staged output",
       "report_media/image-2.gif",
       {{"report.md", art}, {"report_media", media}, {"report_media/image-1.png", png}, {record, staged}}},
      {"publish manifest", false, Op::renameNoReplace, 4, Error::NoSpaceLeft, "publish the staged output",
       "report.md.ravlin.json",
       {{"report.md", art},
        {"report_media", media},
        {"report_media/image-1.png", png},
        {"report_media/image-2.gif", "image bytes 2"},
        {record, staged}}},
      // The data reaches the disk before any name does (the Markdown, the
      // manifest, each image), the names of the Markdown and the images
      // before the manifest's.
      {"sync artifact", false, Op::syncFile, 3, Error::InputOutput, "flush the output", "report.md", {}},
      {"sync manifest", false, Op::syncFile, 4, Error::InputOutput, "write the staged manifest",
       "report.md.ravlin.json", {}},
      {"sync media", false, Op::syncFile, 2, Error::NoSpaceLeft, "write a staged media file",
       "report_media/image-2.gif", {}},
      {"sync media folder", false, Op::syncDirectory, 1, Error::InputOutput, "publish the staged output",
       "report_media",
       {{"report.md", art},
        {"report_media", media},
        {"report_media/image-1.png", png},
        {"report_media/image-2.gif", "image bytes 2"},
        {record, staged}}},
      {"sync output directory", false, Op::syncDirectory, 2, Error::InputOutput, "publish the staged output", "",
       {{"report.md", art},
        {"report_media", media},
        {"report_media/image-1.png", png},
        {"report_media/image-2.gif", "image bytes 2"},
        {record, staged}}},
      // Everything is in place: only the disk may not have it all yet.
      {"sync after the manifest", false, Op::syncDirectory, 3, Error::InputOutput, "publish the staged output", "",
       {{"report.md", art},
        {"report.md.ravlin.json", staged},
        {"report_media", media},
        {"report_media/image-1.png", png},
        {"report_media/image-2.gif", "image bytes 2"}}},
      // With overwrite the old outputs exist; the old manifest is the first
      // thing to go, set aside as the record of what is to be retired.
      {"retire manifest", true, Op::renameNoReplace, 1, Error::AccessDenied, "retire the previous manifest",
       "report.md.ravlin.json",
       {{"report.md", "old artifact"},
        {"report.md.ravlin.json", manifestListing({kOldImage})},
        {"report_media", media},
        {"report_media/image-1.png", "old image"}}},
      {"sync the retirement", true, Op::syncDirectory, 1, Error::InputOutput, "retire the previous manifest",
       "report.md.ravlin.json",
       {{"report.md", "old artifact"}, {"report_media", media}, {"report_media/image-1.png", "old image"},
        {record, both}}},
      {"overwrite artifact", true, Op::renameReplace, 1, Error::PermissionDenied, "publish the staged output",
       "report.md",
       {{"report.md", "old artifact"}, {"report_media", media}, {"report_media/image-1.png", "old image"},
        {record, both}}},
      // image-1.png replaces the previous one; image-2.gif takes a free name.
      {"overwrite media", true, Op::renameReplace, 2, Error::InputOutput, "publish the staged output",
       "report_media/image-1.png",
       {{"report.md", art}, {"report_media", media}, {"report_media/image-1.png", "old image"}, {record, both}}},
      {"overwrite with new media", true, Op::renameNoReplace, 2, Error::InputOutput, "publish the staged output",
       "report_media/image-2.gif",
       {{"report.md", art}, {"report_media", media}, {"report_media/image-1.png", png}, {record, both}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    renew();
    if (c.overwrite) writeOldTree();
    prepare("report.md", 2, c.overwrite);
    Injector injector;
    injector.op = c.op;
    injector.nth = c.nth;
    injector.error = c.error;
    size_t before = openDescriptors();
    Outcome run = publish(injectingFileSystem(injector));
    ASSERT_NO_FATAL_FAILURE(
        expectFileOperationFailed(run, c.step, c.path.empty() ? dir().path() : dir() / c.path, c.error));
    EXPECT_EQ(shownTree(dir()), c.left);
    EXPECT_EQ(openDescriptors(), before);
  }
}

// Where the file system cannot rename without replacing, a file is given
// its name as a second one and loses the first: a first name that stays
// (its removal failed) is a staged file's, and goes with the rest, never
// kept as the record of an unfinished publication.
TEST_F(PublicationTest, WithoutRenamesThatNeverReplaceTheOutputIsTheSame) {
  for (int failedRemoval : {0, 4}) {  // none; the manifest's temporary name, after the Markdown and two images
    SCOPED_TRACE(failedRemoval);
    renew();
    prepare("report.md", 2, false);
    Injector injector;
    injector.op = Op::removeName;
    injector.nth = failedRemoval;
    injector.error = Error::AccessDenied;
    FileSystem fs = injectingFileSystem(injector);
    fs.renameNoReplace = [](void*, DirectoryHandle, std::string_view, std::string_view) -> Status {
      return Error::Unsupported;
    };
    ASSERT_TRUE(publish(fs).status.ok());
    EXPECT_EQ(dir().tree(), freshTree(2));
  }
}

// Another writer that gets there after the probes wins: this one is told
// the destination exists, as if the probe had found it.
TEST_F(PublicationTest, ATargetCreatedAfterTheProbesIsNeverReplaced) {
  prepare("report.md", 2, false);
  Injector injector;
  injector.op = Op::renameNoReplace;
  injector.nth = 2;  // just before the first image is moved into place
  injector.before = [this] { writeFile(dir() / "report_media/image-1.png", "racer"); };
  Outcome run = publish(injectingFileSystem(injector));
  ASSERT_EQ(run.status.error(), Error::Failed);
  ASSERT_EQ(run.reports.size(), 1u);
  const Report& r = run.reports[0];
  EXPECT_EQ(r.code, "core.destination-exists");
  EXPECT_EQ(r.problem, "`" + (dir() / "report_media/image-1.png") +
                           "` already exists, and I do not replace files unless asked to.");
  EXPECT_EQ(r.directions[0].title, "Replace it deliberately");
  EXPECT_EQ(shownTree(dir()), (std::map<std::string, std::string>{{"report.md", std::string(kArtifact)},
                                                                 {".report.md.ravlin.json.*.retired", std::string(kManifest)},
                                                                 {"report_media", std::string(kDir)},
                                                                 {"report_media/image-1.png", "racer"}}));
}

// With overwrite too, a media file goes only over the file judged ravlin's:
// one that appears at a free name, or replaces the judged one, after the
// judgement stays, and the publication stops there without a manifest.
TEST_F(PublicationTest, WithOverwriteAFileThatComesDuringTheCommitIsNeverReplaced) {
  for (const char* racer : {"report_media/image-2.gif", "report_media/image-1.png"}) {
    SCOPED_TRACE(racer);
    renew();
    writeOldTree();
    prepare("report.md", 2, true);
    Injector injector;
    injector.op = Op::renameReplace;  // the artifact's move, after the judgement
    injector.nth = 1;
    injector.before = [&] {
      stdfs::remove(dir() / racer);
      writeFile(dir() / racer, "racer");
    };
    Outcome run = publish(injectingFileSystem(injector));
    ASSERT_EQ(run.status.error(), Error::Failed);
    ASSERT_EQ(run.reports.size(), 1u);
    const Report& r = run.reports[0];
    if (std::string_view(racer).ends_with(".gif")) {
      // At a name judged free: a race lost.
      EXPECT_EQ(r.code, "core.file-operation-failed");
      EXPECT_EQ(r.problem, "I could not publish the staged output: the operating system reported `PathAlreadyExists`.");
    } else {
      EXPECT_EQ(r.code, "core.media-in-the-way");
      EXPECT_EQ(r.problem, "`" + (dir() / racer) + "` is in the way of a picture of `" + output_ +
                               "`: it no longer holds the bytes the previous manifest of `" + output_ +
                               "` recorded, so I did not replace it.");
      EXPECT_EQ(r.consequence, "The conversion stopped while publishing: the file is untouched, but the output has "
                               "no manifest now; it is unfinished until converted again.");
    }
    auto tree = dir().tree();
    EXPECT_EQ(tree[racer], "racer");
    EXPECT_EQ(tree["report.md"], kArtifact);
    EXPECT_EQ(tree.count("report.md.ravlin.json"), 0u);
  }
}

// Overwriting replaces files only: `-o /dev/null --overwrite` once put a
// regular file in the device's place. A pipe stands in for the device; a
// link to it is the same to the user.
// With or without overwrite: "pass --overwrite" would not be true of them.
TEST_F(PublicationTest, NeverReplacesAPipeOrADirectory) {
  struct Case {
    const char* target;  // what is made a pipe or a directory
    const char* output;
    const char* named;   // the path the report names
  };
  const Case cases[] = {{"report.md", "report.md", "report.md"},
                        {"report.md.ravlin.json", "report.md", "report.md.ravlin.json"},
                        {"report_media/image-1.png", "report.md", "report_media/image-1.png"},
                        {"elsewhere", "report.md", "report.md"}};  // report.md links to it
  for (const Case& c : cases) {
    for (auto [pipe, overwrite] : {std::pair{true, true}, {false, true}, {true, false}, {false, false}}) {
      SCOPED_TRACE(std::string(c.target) + (pipe ? " pipe" : " directory") + (overwrite ? " overwrite" : ""));
      renew();
      stdfs::create_directories(dir() / "report_media");
      const std::string target = dir() / c.target;
      if (pipe) ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
      else stdfs::create_directory(target);
      if (std::string_view(c.target) == "elsewhere") stdfs::create_symlink(target, dir() / "report.md");
      prepare(c.output, 2, overwrite);
      Outcome run = publish(posixFileSystem());
      expectFileOperationFailed(run, "inspect an output path", dir() / c.named,
                                pipe ? Error::NotRegularFile : Error::IsDir);
      EXPECT_EQ(stdfs::symlink_status(target).type(), pipe ? stdfs::file_type::fifo : stdfs::file_type::directory);
      // Nothing staged is left, nothing else was written.
      std::vector<std::string> names;
      for (const auto& e : stdfs::recursive_directory_iterator(dir().path())) names.push_back(e.path().filename());
      EXPECT_EQ(names.size(), std::string_view(c.target) == "elsewhere" ? 3u : 2u) << ::testing::PrintToString(names);
    }
  }
}

// No output, manifest or media path may be the input file, reached by any
// name, whether or not overwriting is allowed, nor may a previous picture
// that overwriting would delete: the input stays as it was.
TEST_F(PublicationTest, RefusesToWriteOverTheInput) {
  struct Case {
    const char* input;  // where the input lives, relative to the directory
    const char* link;   // another name of it, or none
    const char* named;  // the path the refusal names
    bool previous = false;  // a picture the previous manifest lists, which this output does not replace
  };
  const Case cases[] = {
      {"report.md", nullptr, "report.md"},
      {"report.md.ravlin.json", nullptr, "report.md.ravlin.json"},
      {"report_media/image-2.gif", nullptr, "report_media/image-2.gif"},
      {"notes.txt", "report.md", "report.md"},         // a hard link
      {"notes.txt", "report.md.ravlin.json", "report.md.ravlin.json"},
      {"notes.txt", "report_media/image-2.gif", "report_media/image-2.gif"},
      {"report_media/image-3.gif", nullptr, "report_media/image-3.gif", true},
      {"report_media/image-3.gif", "notes.txt", "report_media/image-3.gif", true},  // the input named by a link
      {"notes.txt", "report_media/image-3.gif", "report_media/image-3.gif", true},
  };
  for (const Case& c : cases) {
    for (bool symbolic : {false, true}) {
      for (bool overwrite : {false, true}) {
        if (c.link == nullptr && symbolic) continue;
        if (c.previous && !overwrite) continue;  // only overwriting deletes it
        // A link in the media folder is never deleted: below.
        if (c.previous && symbolic && std::string_view(c.link).starts_with("report_media/")) continue;
        SCOPED_TRACE(::testing::Message() << c.input << " " << (c.link ? c.link : "") << " symbolic " << symbolic
                                          << " overwrite " << overwrite);
        renew();
        stdfs::create_directories(dir() / "report_media");
        writeFile(dir() / c.input, "the source");
        if (c.previous) {
          writeFile(dir() / "report.md", "old artifact");
          writeFile(dir() / "report.md.ravlin.json",
                    manifestListing({{"embedded", c.named, digestOf("the source")}}));
        }
        if (c.link != nullptr) {
          if (symbolic) stdfs::create_symlink(dir() / c.input, dir() / c.link);
          else stdfs::create_hard_link(dir() / c.input, dir() / c.link);
        }
        const auto before = dir().tree();
        FileSystem fs = posixFileSystem();
        const std::string inputPath = dir() / c.input;
        auto opened = fs.openRead(fs.context, inputPath);
        ASSERT_TRUE(opened.ok());
        auto identity = fs.fileIdentity(fs.context, *opened);
        ASSERT_TRUE(fs.closeFile(fs.context, *opened).ok());
        ASSERT_TRUE(identity.ok());
        prepare("report.md", 2, overwrite);
        Outcome run = publish(fs, &*identity);
        ASSERT_EQ(run.status.error(), Error::Failed);
        ASSERT_EQ(run.reports.size(), 1u);
        const Report& r = run.reports[0];
        EXPECT_EQ(r.code, "core.output-is-input");
        EXPECT_EQ(r.title, "THE OUTPUT WOULD REPLACE THE INPUT");
        const bool picture = std::string_view(c.named).starts_with("report_media/");
        const std::string output = dir() / "report.md";
        EXPECT_EQ(r.problem,
                  "`" + (dir() / c.named) + "` is the input file itself" +
                      (picture ? ", in the media folder of `" + output + "`: publishing `" + output +
                                     "` puts its pictures there and, with overwrite, deletes those of the output it "
                                     "replaces, and I never write over or delete the document I am converting."
                               : ", and I never write over the document I am converting."));
        EXPECT_EQ(r.consequence, "The input is untouched and nothing was written.");
        ASSERT_EQ(r.directions.size(), 1u);
        EXPECT_EQ(r.directions[0].title,
                  picture ? "Convert a copy, or choose another output path" : "Choose another output path");
        EXPECT_EQ(r.location.text, dir() / c.named);
        EXPECT_EQ(r.exitClass, ExitClass::Usage);
        EXPECT_EQ(dir().tree(), before);
      }
    }
  }
  // A previous picture that is a link to the input is no file to delete:
  // the publication goes on, the input and the link stay.
  {
    renew();
    stdfs::create_directories(dir() / "report_media");
    writeFile(dir() / "notes.txt", "the source");
    stdfs::create_symlink(dir() / "notes.txt", dir() / "report_media/image-3.gif");
    writeFile(dir() / "report.md", "old artifact");
    writeFile(dir() / "report.md.ravlin.json",
              manifestListing({{"embedded", "report_media/image-3.gif", digestOf("the source")}}));
    FileSystem fs = posixFileSystem();
    auto identity = fs.pathIdentity(fs.context, dir() / "notes.txt");
    ASSERT_TRUE(identity.ok());
    prepare("report.md", 2, true);
    Outcome run = publish(fs, &*identity);
    ASSERT_TRUE(run.status.ok());
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].code, "core.media-kept");
    EXPECT_EQ(readFile(dir() / "notes.txt"), "the source");
    EXPECT_TRUE(stdfs::is_symlink(dir() / "report_media/image-3.gif"));
  }
  // Another file of the same content is not the input.
  renew();
  writeFile(dir() / "notes.txt", "the source");
  FileSystem fs = posixFileSystem();
  auto opened = fs.openRead(fs.context, dir() / "notes.txt");
  ASSERT_TRUE(opened.ok());
  auto identity = fs.fileIdentity(fs.context, *opened);
  ASSERT_TRUE(fs.closeFile(fs.context, *opened).ok());
  writeFile(dir() / "report.md", "the source");
  prepare("report.md", 0, true);
  EXPECT_TRUE(publish(fs, &*identity).status.ok());
}

// A link into a descriptor table (/dev/stdout and the like, or a chain of
// links reaching one) as the output or its manifest: renamed over, the link
// would become a file and the stream would get nothing. Refused with or
// without overwrite; the link and the stream stay as they were.
TEST_F(PublicationTest, NeverReplacesALinkToAStream) {
  struct Case {
    const char* link;    // made in the directory
    const char* target;  // "{fd}", "{pid}", "{tid}": the stream's descriptor, this process, this thread
    const char* output;
    const char* named;
    int descriptor = -1;  // -1: the stream's
  };
  const Case cases[] = {
      {"report.md", "/proc/self/fd/{fd}", "report.md", "report.md"},
      {"report.md", "/dev/fd/{fd}", "report.md", "report.md"},
      {"report.md", "/proc/thread-self/fd/{fd}", "report.md", "report.md"},
      {"report.md", "/proc/{pid}/fd/{fd}", "report.md", "report.md"},
      {"report.md", "/proc/{pid}/task/{tid}/fd/{fd}", "report.md", "report.md"},
      {"report.md", "/dev/stderr", "report.md", "report.md", 2},
      {"report.md", "hop", "report.md", "report.md"},  // hop leads to /dev/fd/{fd}
      {"report.md.ravlin.json", "/proc/self/fd/{fd}", "report.md", "report.md.ravlin.json"},
  };
  for (const Case& c : cases) {
    for (bool overwrite : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.link << " -> " << c.target << " overwrite " << overwrite);
      renew();
      const std::string streamPath = dir() / "stream.txt";
      writeFile(streamPath, "what the stream holds");
      const int stream = open(streamPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(stream, 0);
      const std::string fd = std::to_string(stream);
      const std::string pid = std::to_string(getpid());
      const std::string tid = std::to_string(gettid());
      auto filled = [&](std::string_view text) {
        std::string out(text);
        for (auto [mark, value] : {std::pair<std::string, const std::string&>{"{fd}", fd}, {"{pid}", pid},
                                   {"{tid}", tid}}) {
          for (size_t at; (at = out.find(mark)) != std::string::npos;) out.replace(at, mark.size(), value);
        }
        return out;
      };
      const std::string target = filled(c.target);
      stdfs::create_symlink(target, dir() / c.link);
      if (target == "hop") stdfs::create_symlink(filled("/dev/fd/{fd}"), dir() / "hop");
      const auto names = dir().names();
      prepare(filled(c.output), 1, overwrite);
      Outcome run = publish(posixFileSystem());
      close(stream);
      ASSERT_EQ(run.status.error(), Error::Failed);
      ASSERT_EQ(run.reports.size(), 1u);
      const Report& r = run.reports[0];
      const std::string named = dir() / filled(c.named);
      EXPECT_EQ(r.code, "core.output-is-a-stream");
      EXPECT_EQ(r.title, "THE OUTPUT IS A STREAM");
      EXPECT_EQ(r.problem, "`" + named + "` leads to descriptor " +
                               (c.descriptor < 0 ? fd : std::to_string(c.descriptor)) +
                               " of a process, not to a file: I publish an output by renaming a new file into its "
                               "place, which would replace the link and send nothing to the stream.");
      EXPECT_EQ(r.consequence, "The link is untouched and nothing was written.");
      ASSERT_EQ(r.directions.size(), 1u);
      EXPECT_EQ(r.directions[0].title, "Keep it in memory or name a file");
      EXPECT_EQ(r.directions[0].explanation,
                "Convert without an output path, which keeps the Markdown in memory (-o - on the command line "
                "sends it to standard output), and write it to the stream yourself; or give as the output the path "
                "of a file whose manifest (that path with .ravlin.json added) is no such link either.");
      EXPECT_FALSE(r.directions[0].hasCommand);
      EXPECT_EQ(r.location.text, named);
      EXPECT_EQ(r.exitClass, ExitClass::Usage);
      EXPECT_EQ(dir().names(), names);
      EXPECT_EQ(stdfs::read_symlink(dir() / c.link), target);
      EXPECT_EQ(readFile(streamPath), "what the stream holds");
    }
  }
  // A link to a file of the user's is no stream: replaced with overwrite as
  // any output is, the file it led to left alone.
  for (bool throughProc : {false, true}) {
    SCOPED_TRACE(throughProc);
    renew();
    const std::string target = throughProc ? "/proc/self/root" + (dir() / "mine.md") : "mine.md";
    writeFile(dir() / "mine.md", "mine");
    stdfs::create_symlink(target, dir() / "report.md");
    prepare("report.md", 0, true);
    ASSERT_TRUE(publish(posixFileSystem()).status.ok());
    EXPECT_EQ(readFile(dir() / "report.md"), kArtifact);
    EXPECT_EQ(readFile(dir() / "mine.md"), "mine");
  }
}

// Two writers of one output with overwrite: whatever the timing, the
// artifact and the manifest left in place come from the same writer. The
// first is held between its artifact and its manifest while the second
// runs; without the directory lock the second would publish both in that
// gap and the first's manifest would land beside the second's artifact.
TEST_F(PublicationTest, ConcurrentOverwritesLeaveOneWritersPair) {
  prepare("report.md", 0, true);
  struct Writer {
    std::string artifact;
    std::string manifest;
    Status status;
  };
  Writer writers[2] = {{"artifact of A\n", "manifest of A", {}}, {"artifact of B\n", "manifest of B", {}}};
  std::promise<void> firstHeld;
  auto run = [&](Writer& w, const FileSystem& fs) {
    Arena arena;
    FileSystem real = posixFileSystem();
    auto artifact = createStagedFile(real, settings_.output);
    ASSERT_TRUE(artifact.ok());
    ASSERT_TRUE(writeStagedFile(real, *artifact, w.artifact.data(), w.artifact.size()).ok());
    ReportCollector collector(arena, 4, 16);
    w.status = publishOutput(arena, fs, settings_, "in.txt", w.manifest, {}, &*artifact, collector);
    discardStagedFile(real, *artifact);
  };
  Injector slow;
  slow.op = Op::renameReplace;
  slow.nth = 2;  // the manifest, after the artifact
  slow.before = [&] {
    firstHeld.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  FileSystem slowFs = injectingFileSystem(slow);
  std::thread first([&] { run(writers[0], slowFs); });
  firstHeld.get_future().wait();
  std::thread second([&] { run(writers[1], posixFileSystem()); });
  first.join();
  second.join();
  EXPECT_TRUE(writers[0].status.ok());
  EXPECT_TRUE(writers[1].status.ok());
  const auto tree = dir().tree();
  ASSERT_EQ(tree.size(), 2u) << "no temporary file is left";
  const std::string artifact = tree.at("report.md");
  const std::string manifest = tree.at("report.md.ravlin.json");
  EXPECT_EQ(manifest, artifact == writers[0].artifact ? writers[0].manifest : writers[1].manifest);
  EXPECT_EQ(artifact, writers[1].artifact) << "the second waited for the first";
}

TEST_F(PublicationTest, MemoryAndStreamOutputsTouchNothing) {
  FileSystem none;  // every operation null: any call would crash
  for (OutputDestination d : {OutputDestination::Memory, OutputDestination::Stream}) {
    ConversionSettings settings;
    settings.destination = d;
    settings.output = "report.md";
    ReportCollector collector(arena_, 4, 16384);
    EXPECT_TRUE(publishOutput(arena_, none, settings, "in.docx", kManifest, {}, nullptr, collector).ok());
    EXPECT_EQ(collector.groupCount(), 0u);
  }
  EXPECT_TRUE(dir().tree().empty());
}

TEST_F(PublicationTest, ManyImagesDoNotExhaustDescriptors) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = openDescriptors() + 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  prepare("report.md", 100, false);
  Outcome run = publish(posixFileSystem());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(run.status.ok());
  EXPECT_EQ(dir().tree().size(), 103u);
}

// Many media files are synced with their file system at once, not one by
// one (a wait for the disk each): the Markdown and the manifest with them.
TEST_F(PublicationTest, ManyMediaAreSyncedWithTheirFileSystem) {
  prepare("report.md", 9, false);
  Injector counted;
  ASSERT_TRUE(publish(injectingFileSystem(counted)).status.ok());
  EXPECT_EQ(dir().tree(), freshTree(9));
  EXPECT_EQ(counted.calls[Op::syncFileSystem], 1);
  EXPECT_EQ(counted.calls[Op::syncFile], 0);

  renew();
  prepare("report.md", 9, false);
  Injector failing;
  failing.op = Op::syncFileSystem;
  failing.nth = 1;
  failing.error = Error::InputOutput;
  Outcome run = publish(injectingFileSystem(failing));
  expectFileOperationFailed(run, "write a staged media file", dir() / "report_media", Error::InputOutput);
  EXPECT_TRUE(dir().tree().empty());
}

TEST_F(PublicationTest, UndecodableBytesInPaths) {
  // Written under the raw byte 0xFF; shown with U+FFFD in reports.
  prepare("caf" ESCAPED_FF ".md", 1, false);
  ASSERT_TRUE(publish(posixFileSystem()).status.ok());
  EXPECT_EQ(dir().tree(), (std::map<std::string, std::string>{
                             {"caf\xFF.md", std::string(kArtifact)},
                             {"caf\xFF.md.ravlin.json", std::string(kManifest)},
                             {"caf\xFF_media", std::string(kDir)},
                             {"caf\xFF_media/image-1.png", "image bytes 1"},
                         }));

  // Now everything exists: the refusal shows the path with U+FFFD.
  Outcome run = publish(posixFileSystem());
  ASSERT_EQ(run.reports.size(), 1u);
  const Report& r = run.reports[0];
  std::string shown = dir() / "caf" FFFD ".md";
  EXPECT_EQ(r.problem, "`" + shown + "` already exists, and I do not replace files unless asked to.");
  EXPECT_EQ(r.location.text, shown);
  EXPECT_EQ(r.directions[0].command[4], shown);

  auto failed = reportFileOperationFailed(arena_, "open the input file", "in\xFF" ESCAPED_FF ".docx",
                                          Error::FileNotFound);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->location.text, "in" FFFD FFFD ".docx");
}

TEST(PublicationReports, FileOperationDirectionFollowsTheError) {
  const std::pair<Error, std::string_view> cases[] = {
      {Error::FileNotFound, "Create or correct the parent path"},
      {Error::NotDir, "Create or correct the parent path"},
      {Error::AccessDenied, "Choose a writable location"},
      {Error::PermissionDenied, "Choose a writable location"},
      {Error::ReadOnlyFileSystem, "Choose a writable location"},
      {Error::NoSpaceLeft, "Make space or choose another filesystem"},
      {Error::DiskQuota, "Make space or choose another filesystem"},
      {Error::FileTooBig, "Make space or choose another filesystem"},
      {Error::PathAlreadyExists, "Resolve the reported operating-system error"},
      {Error::Unknown, "Resolve the reported operating-system error"},
  };
  Arena arena;
  for (auto [error, title] : cases) {
    auto r = reportFileOperationFailed(arena, "stage the output file", "out/report.md", error);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->directions.size(), 1u);
    EXPECT_EQ(r->directions[0].title, title) << errorName(error);
    EXPECT_FALSE(r->directions[0].hasCommand);
  }
  auto r = reportFileOperationFailed(arena, "stage the output file", "out/report.md", Error::NoSpaceLeft);
  EXPECT_EQ(r->code, "core.file-operation-failed");
  EXPECT_EQ(r->title, "A FILE OPERATION FAILED");
  EXPECT_EQ(r->problem, "I could not stage the output file: the operating system reported `NoSpaceLeft`.");
  EXPECT_EQ(r->directions[0].explanation,
            "Free enough space and quota for the artifact, manifest, and media, or write them to another "
            "filesystem.");

  // Any other error than an existing path is a failed commit.
  ConversionSettings settings;
  settings.output = "out/report.md";
  auto commit = reportDestinationExists(arena, "out/report.md", "in.docx", settings, Error::AccessDenied);
  ASSERT_TRUE(commit.ok());
  EXPECT_EQ(commit->code, "core.file-operation-failed");
  EXPECT_EQ(commit->problem, "I could not commit the output: the operating system reported `AccessDenied`.");
}

TEST(PublicationReports, ManifestEncodingFailed) {
  Arena arena;
  auto r = reportManifestEncodingFailed(arena, Error::NonCanonicalKey);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->code, "core.manifest-encoding-failed");
  EXPECT_EQ(r->title, "MANIFEST DATA IS NOT CANONICAL");
  EXPECT_EQ(r->problem,
            "While preparing the markdown result, generated manifest data violated the canonical JSON contract "
            "(NonCanonicalKey).");
  EXPECT_EQ(r->location.kind, LocationKind::Logical);
  EXPECT_EQ(r->location.text, "markdown");
  ASSERT_EQ(r->directions.size(), 1u);
  EXPECT_TRUE(r->directions[0].explanation.starts_with(
      "Keep the source and report the target format, ravlin version, and this diagnostic."));
  EXPECT_EQ(r->severity, Severity::Error);
  EXPECT_FALSE(r->hasLoss);
}

TEST(PublicationReports, OutOfMemoryWhileBuilding) {
  ConversionSettings settings;
  settings.output = "out/report.md";
  testing::FailingAllocator failing(0);
  Arena arena(failing.allocator());
  EXPECT_EQ(reportFileOperationFailed(arena, "x", "p", Error::Unknown).error(), Error::OutOfMemory);
  EXPECT_EQ(reportDestinationExists(arena, "p", "s", settings, Error::PathAlreadyExists).error(),
            Error::OutOfMemory);
  EXPECT_EQ(reportManifestEncodingFailed(arena, Error::InvalidUtf8).error(), Error::OutOfMemory);
}

}  // namespace
}  // namespace ravlin
