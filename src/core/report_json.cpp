// The JSON form of reports: the reports array the bridge returns and the
// report objects the manifest embeds.
#include "core/json_writer.h"
#include "core/report.h"

namespace ravlin {

namespace {

Status writeStringMember(CanonicalJsonWriter& w, std::string_view key, std::string_view value) {
  RV_TRY(w.writeKey(key));
  return w.writeString(value);
}

Status writeIntegerMember(CanonicalJsonWriter& w, std::string_view key, int64_t value) {
  RV_TRY(w.writeKey(key));
  return w.writeInteger(value);
}

Status writeTextArray(CanonicalJsonWriter& w, std::span<const std::string_view> texts) {
  RV_TRY(w.beginArray());
  for (std::string_view t : texts) RV_TRY(w.writeString(t));
  return w.endArray();
}

}  // namespace

// Members are written in ascending key order, for every kind. A new key must go at its sorted
// place. A kind outside these five cases writes no members and yields an empty object.
Status writeLocationJson(const Location& l, CanonicalJsonWriter& w) {
  RV_TRY(w.beginObject());
  switch (l.kind) {
    case LocationKind::Source:
      RV_TRY(writeStringMember(w, "excerpt", l.excerpt));
      RV_TRY(writeStringMember(w, "kind", "source"));
      RV_TRY(writeIntegerMember(w, "line", l.line));
      RV_TRY(writeStringMember(w, "name", l.name));
      RV_TRY(writeIntegerMember(w, "span_len", l.spanLen));
      RV_TRY(writeIntegerMember(w, "span_start", l.spanStart));
      break;
    case LocationKind::Logical:
      RV_TRY(writeStringMember(w, "kind", "logical"));
      RV_TRY(writeStringMember(w, "location", l.text));
      break;
    case LocationKind::ArchiveMember:
      RV_TRY(writeStringMember(w, "kind", "archive-member"));
      RV_TRY(writeStringMember(w, "member", l.text));
      break;
    case LocationKind::Argv:
      RV_TRY(w.writeKey("args"));
      RV_TRY(writeTextArray(w, l.args));
      RV_TRY(writeIntegerMember(w, "highlight", l.highlight));
      RV_TRY(writeStringMember(w, "kind", "argv"));
      break;
    case LocationKind::Path:
      RV_TRY(writeStringMember(w, "kind", "path"));
      RV_TRY(writeStringMember(w, "operation", l.operation));
      RV_TRY(writeStringMember(w, "path", l.text));
      break;
  }
  return w.endObject();
}

// The report's members follow the same ascending key order, with exit_class and loss falling in
// their sorted places when present.
Status writeReportJson(const Report& r, CanonicalJsonWriter& w, bool withExitClass) {
  RV_TRY(w.beginObject());
  RV_TRY(writeStringMember(w, "code", r.code));
  RV_TRY(writeStringMember(w, "consequence", r.consequence));
  RV_TRY(writeIntegerMember(w, "count", r.count));
  RV_TRY(w.writeKey("directions"));
  RV_TRY(w.beginArray());
  for (const Direction& d : r.directions) {
    RV_TRY(w.beginObject());
    // Only a direction with hasCommand gets a command key. An empty command array therefore still
    // differs from an absent one.
    if (d.hasCommand) {
      RV_TRY(w.writeKey("command"));
      RV_TRY(writeTextArray(w, d.command));
    }
    RV_TRY(writeStringMember(w, "explanation", d.explanation));
    if (d.hasReplacement) RV_TRY(writeStringMember(w, "replacement", d.replacement));
    RV_TRY(writeStringMember(w, "title", d.title));
    RV_TRY(w.endObject());
  }
  RV_TRY(w.endArray());
  // writeReportsJson passes true, so its array always carries exit_class. Other callers can leave
  // it out.
  if (withExitClass) RV_TRY(writeStringMember(w, "exit_class", exitClassWord(r.exitClass)));
  if (r.hasLoss) RV_TRY(writeStringMember(w, "loss", lossWord(r.loss)));
  RV_TRY(writeStringMember(w, "problem", r.problem));
  RV_TRY(w.writeKey("samples"));
  RV_TRY(w.beginArray());
  // A non-empty samples list wins, and the single location is then not written. Without samples, a
  // report with hasLocation gives a one-element array. Otherwise the array stays empty, but the
  // key is still written.
  if (!r.samples.empty()) {
    for (const Location& l : r.samples) RV_TRY(writeLocationJson(l, w));
  } else if (r.hasLocation) {
    RV_TRY(writeLocationJson(r.location, w));
  }
  RV_TRY(w.endArray());
  RV_TRY(writeStringMember(w, "severity", severityWord(r.severity)));
  RV_TRY(writeStringMember(w, "title", r.title));
  return w.endObject();
}

Result<std::string_view> writeReportsJson(Arena& arena, std::span<const Report> reports) {
  CanonicalJsonWriter w(arena);
  // The steps are wrapped in a lambda so that RV_TRY's early return leaves only the lambda, and
  // every failure reaches the single check below.
  Status s = [&]() -> Status {
    RV_TRY(w.beginArray());
    for (const Report& r : reports) RV_TRY(writeReportJson(r, w, true));
    return w.endArray();
  }();
  // Any failure while writing is reported as OutOfMemory, whatever error the writer gave.
  if (!s.ok()) return Error::OutOfMemory;
  // The text is taken only after the outer array has closed, since finishJsonText comes last.
  auto text = w.finishJsonText();
  if (!text.ok()) return Error::OutOfMemory;
  return text;
}

}  // namespace ravlin
