/*
 * Serializes a document metadata map, including the inline and block fragments nested in it, as
 * canonical JSON under a byte budget. It also builds the report given when that budget runs out.
 * Walker uses an explicit stack of WorkItems in place of recursion. Each step writes an object's
 * leading members and pushes what remains (child runs, separators, closers and a tail that writes
 * trailing members) in reverse, so everything pops in output order. TreeJson supplies
 * budget-checked key and string writes and the attrs record, which writeAttrs reuses with no
 * limit. Node members are written in ascending key order, with "attrs" before "content" and before
 * "type".
 */
#include "output/metadata_json.h"

#include <charconv>
#include <limits>

#include "core/check.h"
#include "core/checked.h"
#include "core/display_text.h"
#include "core/limit_direction.h"
#include "core/json_writer.h"
#include "core/vec.h"
#include "document/document.h"
#include "document/kinds.h"
#include "document/seal.h"

namespace ravlin {

namespace {

// Each kind is one pending piece of output; the comments give what the WorkItem fields hold for
// it.
enum class WorkKind : uint8_t {
  value,             // first: value index
  entry,             // first, second: key offset and length; third: value index
  inlineNode,        // first: node
  blockNode,         // first: node
  inlineRun,         // first, second: [first, end)
  blockRun,          // first, second: [first, end)
  inlineTail,        // first: node
  blockTail,         // first: node
  citation,          // first: citation index
  contentSeparator,  // closes "citations", opens "content"
  suffixSeparator,   // closes "prefix", opens "suffix"
  endArray,
  endObject,
};

// The three fields are read according to `kind` only. The static_assert keeps an item at 16 bytes.
struct WorkItem {
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  WorkKind kind = WorkKind::endObject;
};
static_assert(sizeof(WorkItem) == 16);

// These tables are indexed by the enumeration's byte value, so their order must follow the
// enumerations.
constexpr std::string_view kAlignments[] = {"default", "left", "center", "right"};
constexpr std::string_view kListKinds[] = {"unordered", "ordered"};
constexpr std::string_view kListStyles[] = {"decimal", "lower_alpha", "upper_alpha", "lower_roman", "upper_roman"};
constexpr std::string_view kDelimiters[] = {"period", "paren", "two_parens"};
constexpr std::string_view kCitationModes[] = {"normal", "in_text", "suppress_author"};

template <size_t N>
std::string_view enumWord(const std::string_view (&words)[N], uint8_t value) {
  RV_CHECK(value < N);  // validation keeps enumeration bytes in range
  return words[value];
}

// The exclusive end of a range, checked against its list's length.
uint32_t rangeEnd(IndexRange range, size_t listSize) {
  // addOrDie stops the program on overflow rather than letting the end wrap.
  uint32_t end = addOrDie(range.first, range.count);
  RV_CHECK(end <= listSize);
  return end;
}

// Writes the members of one node or value under the byte budget.
class TreeJson {
 public:
  // `start_` records the writer's length at construction, so the budget counts only what this
  // object writes.
  TreeJson(const Document& doc, CanonicalJsonWriter& w, uint64_t maxBytes)
      : doc_(doc), w_(w), start_(w.text().size()), maxBytes_(maxBytes) {}

  // Fails once this call's output would reach the budget. Every text is
  // measured before it is written, so no single string can overshoot it.
  Status room(size_t extra) const {
    size_t used = w_.text().size() - start_;
    // With a budget of 100 and 95 bytes used, room(4) passes and room(5) fails. Testing `used >=
    // maxBytes_` first keeps the subtraction from underflowing, and once the budget is reached
    // room(0) fails.
    if (used >= maxBytes_ || extra >= maxBytes_ - used) return Error::LimitExceeded;
    return kOk;
  }

  Status key(std::string_view k) {
    // The three extra bytes cover the two quotes and the colon.
    RV_TRY(room(k.size() + 3));
    return w_.writeKey(k);
  }
  Status string(std::string_view s) {
    RV_TRY(room(s.size() + 2));
    return w_.writeString(s);
  }
  Status stringMember(std::string_view k, std::string_view s) {
    RV_TRY(key(k));
    return string(s);
  }
  Status textMember(std::string_view k, TextRef ref) { return stringMember(k, doc_.text(ref)); }
  Status integerMember(std::string_view k, int64_t value) {
    RV_TRY(key(k));
    return w_.writeInteger(value);
  }

  Status attrs(uint32_t index) {
    // kNone writes no "attrs" member at all.
    if (index == kNone) return kOk;
    const Attributes& a = doc_.attributes[index];
    RV_TRY(key("attrs"));
    RV_TRY(w_.beginObject());
    RV_TRY(key("classes"));
    RV_TRY(w_.beginArray());
    uint32_t classesEnd = rangeEnd(a.classes, doc_.classRefs.size());
    for (uint32_t i = a.classes.first; i < classesEnd; ++i) RV_TRY(string(doc_.text(doc_.classRefs[i])));
    RV_TRY(w_.endArray());
    RV_TRY(textMember("id", a.id));
    RV_TRY(key("pairs"));
    RV_TRY(w_.beginArray());
    uint32_t pairsEnd = rangeEnd(a.pairs, doc_.attrPairs.size());
    // Each pair is written as a two-element array [key, value], in stored order.
    for (uint32_t i = a.pairs.first; i < pairsEnd; ++i) {
      const AttrPair& p = doc_.attrPairs[i];
      RV_TRY(w_.beginArray());
      RV_TRY(string(doc_.text(p.key)));
      RV_TRY(string(doc_.text(p.value)));
      RV_TRY(w_.endArray());
    }
    RV_TRY(w_.endArray());
    return w_.endObject();
  }

  Status closeWithType(std::string_view type) {
    RV_TRY(stringMember("type", type));
    return w_.endObject();
  }

  // Members are written in key order, with "type" between "owner" and "version", and the caller's
  // object is closed.
  Status extensionTail(const ExtensionRecord& e, std::string_view type) {
    RV_TRY(textMember("extension_name", e.extension_name));
    RV_TRY(textMember("owner", e.owner));
    RV_TRY(stringMember("type", type));
    RV_TRY(integerMember("version", e.version));
    return w_.endObject();
  }

 protected:
  const Document& doc_;
  CanonicalJsonWriter& w_;

 private:
  size_t start_;
  uint64_t maxBytes_;
};

// The walk: an explicit stack of work items, so that neither deep metadata
// nor deep fragments consume the thread's stack.
class Walker : public TreeJson {
 public:
  Walker(Arena& arena, const Document& doc, CanonicalJsonWriter& w, uint64_t maxBytes)
      : TreeJson(doc, w, maxBytes), stack_(&arena) {}
  // The stack's arena memory is released when the walk ends, whether it succeeded or not.
  ~Walker() { stack_.release(); }

  Status push(WorkKind kind, uint32_t first = 0, uint32_t second = 0, uint32_t third = 0) {
    return stack_.push(WorkItem{first, second, third, kind});
  }

  // Entries of a map, pushed last first so that they come off in order.
  Status pushMap(uint32_t map) {
    const IndexRange& entries = doc_.metadataMaps[map];
    uint32_t end = rangeEnd(entries, doc_.metadataEntries.size());
    // For a map with entries 5..7, entry 7 is pushed first and entry 5 last, so entry 5 is written
    // first.
    for (uint32_t i = end; i > entries.first; --i) {
      const MetadataEntry& e = doc_.metadataEntries[i - 1];
      RV_TRY(push(WorkKind::entry, e.key.offset, e.key.length, e.value));
    }
    return kOk;
  }

  Status run(bool isInline, IndexRange range) {
    // The range is checked against the inline or block list it indexes and is stored as [first,
    // end).
    uint32_t end = rangeEnd(range, isInline ? doc_.inlines.size() : doc_.blocks.size());
    return push(isInline ? WorkKind::inlineRun : WorkKind::blockRun, range.first, end);
  }

  // Opens the children array under `name` and schedules the children, then
  // the array's end, then the node's tail.
  Status children(std::string_view name, WorkKind tail, uint32_t node, bool inlineChildren, IndexRange range) {
    RV_TRY(key(name));
    RV_TRY(w_.beginArray());
    RV_TRY(push(tail, node));
    RV_TRY(push(WorkKind::endArray));
    return run(inlineChildren, range);
  }

  // Scalars are written at once. Containers open here and push their closers, so their contents
  // are written by later steps.
  Status value(uint32_t index) {
    const MetadataValue& v = doc_.metadataValues[index];
    switch (v.tag) {
      case MetadataValueTag::null: return w_.writeNull();
      case MetadataValueTag::boolean: return w_.writeBool(v.payload != 0);
      case MetadataValueTag::integer: return w_.writeInteger(doc_.integers[v.payload]);
      case MetadataValueTag::float_: return w_.writeFloat(doc_.floats[v.payload]);
      case MetadataValueTag::string: return string(doc_.text(doc_.textSpans[v.payload]));
      case MetadataValueTag::inlines:
      case MetadataValueTag::blocks: {
        bool isInline = v.tag == MetadataValueTag::inlines;
        RV_TRY(w_.beginObject());
        RV_TRY(stringMember("$type", isInline ? "inlines" : "blocks"));
        RV_TRY(key("value"));
        RV_TRY(w_.beginArray());
        // The pushes give {"$type":"inlines","value":[...]}, with the fragment's nodes written
        // inside the array.
        RV_TRY(push(WorkKind::endObject));
        RV_TRY(push(WorkKind::endArray));
        return run(isInline, isInline ? doc_.inlineRanges[v.payload] : doc_.blockRanges[v.payload]);
      }
      case MetadataValueTag::map:
        RV_TRY(w_.beginObject());
        RV_TRY(push(WorkKind::endObject));
        return pushMap(v.payload);
      case MetadataValueTag::array: {
        const IndexRange& items = doc_.metadataArrays[v.payload];
        uint32_t end = rangeEnd(items, doc_.arrayItems.size());
        RV_TRY(w_.beginArray());
        RV_TRY(push(WorkKind::endArray));
        // Items are pushed last first, so they are written in array order.
        for (uint32_t i = end; i > items.first; --i) RV_TRY(push(WorkKind::value, doc_.arrayItems[i - 1]));
        return kOk;
      }
    }
    RV_UNREACHABLE();
  }

  // Writes a block's members that sort before "content". Code, raw and thematic-break blocks have
  // none after it and close at once; every other kind opens "content", and blockTail writes what
  // sorts after it.
  Status blockNode(uint32_t index) {
    const BlockNodeView n = viewBlockNode(doc_, index);
    RV_TRY(w_.beginObject());
    switch (n.kind) {
      case BlockKind::code_block:
        RV_TRY(attrs(n.attrs));
        RV_TRY(textMember("text", n.text));
        return closeWithType(blockKindName(n.kind));
      case BlockKind::raw_block:
        RV_TRY(attrs(n.attrs));
        RV_TRY(textMember("format", n.format));
        RV_TRY(textMember("text", n.text));
        return closeWithType(blockKindName(n.kind));
      case BlockKind::thematic_break:
        RV_TRY(attrs(n.attrs));
        return closeWithType(blockKindName(n.kind));
      case BlockKind::table_cell:
        // "alignment" sorts before "attrs", so cells write it first.
        RV_TRY(stringMember("alignment", enumWord(kAlignments, static_cast<uint8_t>(n.cell.alignment))));
        RV_TRY(attrs(n.attrs));
        RV_TRY(integerMember("col_span", n.cell.col_span));
        break;
      case BlockKind::table: {
        RV_TRY(attrs(n.attrs));
        RV_TRY(key("columns"));
        RV_TRY(w_.beginArray());
        uint32_t end = rangeEnd(n.columns, doc_.columnAlignments.size());
        for (uint32_t i = n.columns.first; i < end; ++i) {
          RV_TRY(string(enumWord(kAlignments, static_cast<uint8_t>(doc_.columnAlignments[i]))));
        }
        RV_TRY(w_.endArray());
        break;
      }
      default:
        RV_TRY(attrs(n.attrs));
        break;
    }
    // Holders of inlines take their children from `inlines`; all other blocks take them from
    // `content`.
    if (blockKindRow(n.kind).category == BlockCategory::inlineHolder) {
      return children("content", WorkKind::blockTail, index, true, n.inlines);
    }
    return children("content", WorkKind::blockTail, index, false, n.content);
  }

  Status blockTail(uint32_t index) {
    const BlockNodeView n = viewBlockNode(doc_, index);
    switch (n.kind) {
      case BlockKind::heading:
        RV_TRY(integerMember("level", n.level));
        break;
      case BlockKind::list:
        RV_TRY(stringMember("delimiter", enumWord(kDelimiters, static_cast<uint8_t>(n.list.delimiter))));
        RV_TRY(stringMember("kind", enumWord(kListKinds, static_cast<uint8_t>(n.list.kind))));
        RV_TRY(integerMember("start", n.list.start));
        RV_TRY(stringMember("style", enumWord(kListStyles, static_cast<uint8_t>(n.list.style))));
        break;
      case BlockKind::table_body:
        RV_TRY(integerMember("head_rows", n.body.head_rows));
        RV_TRY(integerMember("row_head_columns", n.body.row_head_columns));
        break;
      case BlockKind::table_cell:
        RV_TRY(integerMember("row_span", n.cell.row_span));
        break;
      case BlockKind::extension:
        return extensionTail(n.extension, blockKindName(n.kind));
      default:
        break;
    }
    return closeWithType(blockKindName(n.kind));
  }

  // Attrs come first for every inline kind, because "attrs" sorts first among all their keys.
  Status inlineNode(uint32_t index) {
    const InlineNodeView n = viewInlineNode(doc_, index);
    RV_TRY(w_.beginObject());
    RV_TRY(attrs(n.attrs));
    switch (n.kind) {
      case InlineKind::text:
      case InlineKind::code:
        RV_TRY(textMember("text", n.text));
        return closeWithType(inlineKindName(n.kind));
      case InlineKind::space:
      case InlineKind::soft_break:
      case InlineKind::hard_break:
        return closeWithType(inlineKindName(n.kind));
      case InlineKind::math:
        RV_TRY(stringMember("kind", n.math == MathDisplay::display ? "display" : "inline_math"));
        RV_TRY(textMember("text", n.text));
        return closeWithType(inlineKindName(n.kind));
      case InlineKind::raw:
        RV_TRY(textMember("format", n.format));
        RV_TRY(textMember("text", n.text));
        return closeWithType(inlineKindName(n.kind));
      case InlineKind::note:
        return children("blocks", WorkKind::inlineTail, index, false, n.blocks);
      // Pop order is each citation, then the separator (which closes "citations" and opens
      // "content"), then the content run, the array's close and the tail, giving "attrs",
      // "citations", "content", "type".
      case InlineKind::citation: {
        RV_TRY(key("citations"));
        RV_TRY(w_.beginArray());
        RV_TRY(push(WorkKind::inlineTail, index));
        RV_TRY(push(WorkKind::endArray));
        RV_TRY(run(true, n.content));
        RV_TRY(push(WorkKind::contentSeparator));
        uint32_t end = rangeEnd(n.citations, doc_.citations.size());
        for (uint32_t i = end; i > n.citations.first; --i) RV_TRY(push(WorkKind::citation, i - 1));
        return kOk;
      }
      default:
        return children("content", WorkKind::inlineTail, index, true, n.content);
    }
  }

  Status inlineTail(uint32_t index) {
    const InlineNodeView n = viewInlineNode(doc_, index);
    switch (n.kind) {
      case InlineKind::quote:
        RV_TRY(stringMember("kind", n.quote == QuoteKind::double_ ? "double" : "single"));
        break;
      case InlineKind::link:
      case InlineKind::image:
        // Links and images write "type" before "url", so they cannot use closeWithType.
        RV_TRY(textMember("title", n.title));
        RV_TRY(stringMember("type", inlineKindName(n.kind)));
        RV_TRY(textMember("url", n.url));
        return w_.endObject();
      case InlineKind::extension:
        return extensionTail(n.extension, inlineKindName(n.kind));
      default:
        break;
    }
    return closeWithType(inlineKindName(n.kind));
  }

  // Writes "id", "mode" and opens "prefix"; the pushes then yield the prefix run, the separator
  // into "suffix", the suffix run and both closers.
  Status citation(uint32_t index) {
    const CitationRecord& c = doc_.citations[index];
    RV_TRY(w_.beginObject());
    RV_TRY(textMember("id", c.id));
    RV_TRY(stringMember("mode", enumWord(kCitationModes, static_cast<uint8_t>(c.mode))));
    RV_TRY(key("prefix"));
    RV_TRY(w_.beginArray());
    RV_TRY(push(WorkKind::endObject));
    RV_TRY(push(WorkKind::endArray));
    RV_TRY(run(true, c.suffix));
    RV_TRY(push(WorkKind::suffixSeparator));
    return run(true, c.prefix);
  }

  Status separator(std::string_view next) {
    RV_TRY(w_.endArray());
    RV_TRY(key(next));
    return w_.beginArray();
  }

  // The subtree column gives the node count of the subtree rooted at `first`, so its next sibling
  // is at first + size. For example, run [4, 9) with subtree[4] = 3 writes node 4, then run [7,
  // 9). A size of at least 1 ensures progress.
  Status walkRun(const WorkItem& item, bool isInline) {
    if (item.first == item.second) return kOk;
    const SubtreeView subtree = isInline ? doc_.inlines.subtreeColumn() : doc_.blocks.subtreeColumn();
    uint32_t size = subtree[item.first];
    uint32_t next = addOrDie(item.first, size);
    RV_CHECK(size >= 1 && next <= item.second);
    // The rest of the run is pushed before the node, so the node and its whole subtree are written
    // before the next sibling.
    RV_TRY(push(isInline ? WorkKind::inlineRun : WorkKind::blockRun, next, item.second));
    return push(isInline ? WorkKind::inlineNode : WorkKind::blockNode, item.first);
  }

  Status step(const WorkItem& item) {
    switch (item.kind) {
      case WorkKind::value: return value(item.first);
      case WorkKind::entry:
        // The entry's key text is rebuilt as a TextRef from the offset and length stored in the
        // item.
        RV_TRY(key(doc_.text(TextRef{item.first, item.second})));
        return push(WorkKind::value, item.third);
      case WorkKind::inlineNode: return inlineNode(item.first);
      case WorkKind::blockNode: return blockNode(item.first);
      case WorkKind::inlineRun: return walkRun(item, true);
      case WorkKind::blockRun: return walkRun(item, false);
      case WorkKind::inlineTail: return inlineTail(item.first);
      case WorkKind::blockTail: return blockTail(item.first);
      case WorkKind::citation: return citation(item.first);
      case WorkKind::contentSeparator: return separator("content");
      case WorkKind::suffixSeparator: return separator("suffix");
      case WorkKind::endArray: return w_.endArray();
      case WorkKind::endObject: return w_.endObject();
    }
    RV_UNREACHABLE();
  }

  // The outer map's object is opened here and closed by the first item pushed, which is the last
  // to pop. room(0) after every step catches budget overruns from writes that are not measured,
  // such as braces and numbers. The first error stops the walk and leaves partial output in the
  // writer.
  Status walk(uint32_t map) {
    RV_TRY(w_.beginObject());
    RV_TRY(push(WorkKind::endObject));
    RV_TRY(pushMap(map));
    while (!stack_.empty()) {
      WorkItem item = stack_.back();
      stack_.pop();
      RV_TRY(step(item));
      RV_TRY(room(0));
    }
    return kOk;
  }

 private:
  Vec<WorkItem> stack_;
};

}  // namespace

Status writeMetadataJson(Arena& arena, const DocumentView& view, uint32_t map, CanonicalJsonWriter& writer,
                         uint32_t maxBytes) {
  // The view must carry a document; a null document stops the program.
  RV_CHECK(view.document != nullptr);
  Walker walker(arena, *view.document, writer, maxBytes);
  return walker.walk(map);
}

Status writeAttrs(const Document& doc, CanonicalJsonWriter& writer, uint32_t attrs) {
  // No budget of its own: one record's texts are bounded by the text pool.
  TreeJson out(doc, writer, std::numeric_limits<uint64_t>::max());
  return out.attrs(attrs);
}

// Builds the error report for metadata that hit max_manifest_bytes, naming the source in display
// form and the limit in decimal.
Result<Report> reportMetadataTooLarge(Arena& arena, std::string_view sourceName, uint32_t maxManifestBytes) {
  RV_TRY_ASSIGN(std::string_view name, displayText(arena, sourceName));
  // A uint32_t has at most 10 decimal digits, so 16 chars always suffice and to_chars cannot fail.
  char limit[16];
  auto l = std::to_chars(limit, limit + sizeof limit, maxManifestBytes);
  std::string_view limitText(limit, static_cast<size_t>(l.ptr - limit));

  ByteBuffer problem(&arena);
  RV_TRY(problem.append("The document metadata of `"));
  RV_TRY(problem.append(name));
  RV_TRY(problem.append("` reached max_manifest_bytes ("));
  RV_TRY(problem.append(limitText));
  RV_TRY(problem.append(") before it was completely written."));

  std::span<const Direction> directions;
  // At the largest value no higher limit can be suggested, so a fixed direction replaces the retry
  // suggestion.
  if (maxManifestBytes == std::numeric_limits<uint32_t>::max()) {
    auto* direction = arena.allocateArray<Direction>(1);
    if (direction == nullptr) return Error::OutOfMemory;
    *direction = Direction{"Raise the manifest limit if the metadata is expected",
                           "This metadata exceeds the largest supported manifest limit. Notes that refer to one "
                           "another repeatedly expand wherever they are referenced; simplify the source's metadata."};
    directions = {direction, 1};
  } else {
    // How far past the limit the metadata goes is not measured: notes that
    // refer to one another may expand without end.
    RV_TRY_ASSIGN(directions,
                  limitRetryDirection(arena, LimitId::max_manifest_bytes, maxManifestBytes,
                                      suggestedLimit(LimitId::max_manifest_bytes, maxManifestBytes),
                                      {"Raise the manifest limit if the metadata is expected",
                                       "If metadata this large is expected, retry with --limit ",
                                       ". Notes that refer to one another repeatedly expand wherever they are "
                                       "referenced; otherwise simplify the source's metadata."},
                                      name));
  }

  // The report is classed as a limit error and located at the document metadata rather than at a
  // source position.
  Report r;
  r.code = "core.metadata-too-large";
  r.title = "DOCUMENT METADATA EXCEEDS THE SIZE LIMIT";
  r.problem = problem.view();
  r.consequence = "The conversion stopped, and no artifact or manifest was published.";
  r.hasLocation = true;
  r.location = Location::logical("document_metadata");
  r.directions = directions;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Limit;
  return r;
}

}  // namespace ravlin
