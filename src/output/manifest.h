// The artifact manifest: one canonical JSON document per finished conversion
// that names the source and the artifact with their digests, records the tree
// schema, embeds the document metadata and the facet summaries, lists the
// media, carries the plugins' preservation data and embeds the reports.
// Equal inputs give equal bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/digest.h"
#include "core/report.h"
#include "core/result.h"
#include "document/preservation.h"
#include "output/facet_rows.h"
#include "output/media_entry.h"

namespace ravlin {

class CanonicalJsonWriter;
struct Document;

// One described file: the source or the artifact.
struct ArtifactRef {
  std::string_view name;  // may come from a path: shown with U+FFFD where not UTF-8
  std::string_view format;
  std::string_view pluginId;
  char digest[kDigestHexLength] = {};
};

struct ManifestMediaEntry {
  std::string_view path;    // published relative name; an external resource's own name
  std::string_view source;  // the name the reader registered
  std::string_view mime;
  std::string_view alt;     // may be empty
  uint32_t pixelWidth = 0;  // 0: unknown
  uint32_t pixelHeight = 0;
  char digest[kDigestHexLength] = {};
  bool external = false;
};

struct ManifestInput {
  ArtifactRef source;
  ArtifactRef artifact;
  std::string_view documentMetadata;        // JSON text of one object, never empty
  std::span<const Report> reports;          // written without "exit_class"
  std::span<const PluginRecord> plugins;    // sorted by id (mergePluginRecords)
  std::span<const ManifestMediaEntry> media;
  std::span<const FacetSummary> facets;     // in namespace order
};

// The manifest bytes, owned by `arena`; the writer's buffers are released on
// every path out.
// Errors: OutOfMemory; InvalidUtf8 (a format, plugin id, MIME type, alt text
// or report text); NonCanonicalKey (a plugin id twice, facets out of order);
// InvalidRawJson (metadata, rows or plugin data not one JSON value); TooDeep
// (embedded JSON nested past the writer's 4096 levels); InvalidState.
// An empty source name or metadata text is a programming error.
[[nodiscard]] Result<std::string_view> writeManifest(Arena& arena, const ManifestInput& input);

// One entry per MediaResource of `doc`, in Document order. Embedded
// resources take their published names from `media`, which must hold exactly
// one entry per embedded resource in the same order (else the process stops).
// Error: OutOfMemory.
[[nodiscard]] Result<std::span<const ManifestMediaEntry>> buildManifestMedia(Arena& arena, const Document& doc,
                                                                             std::span<const MediaEntry> media);

// A reader's preservation data after its check: present only when the
// reader emitted data and the data passed.
struct CheckedPreservation {
  uint64_t version = 0;
  std::string_view data;  // canonical JSON text
  bool present = false;
};

// The manifest's plugin list: the trusted sidecar's records (empty for none),
// with the record of `readerPluginId` replaced by fresh data when there is
// some, sorted stably by id as unsigned bytes. The list comes from `arena`.
// Error: OutOfMemory.
[[nodiscard]] Result<std::span<const PluginRecord>> mergePluginRecords(Arena& arena,
                                                                       std::span<const PluginRecord> sidecar,
                                                                       std::string_view readerPluginId,
                                                                       const CheckedPreservation& fresh);

// {"algorithm":"blake3-256","scope":...,"value":...} where a value may stand;
// an empty scope writes no "scope".
[[nodiscard]] Status writeDigestJson(CanonicalJsonWriter& writer, std::string_view digest, std::string_view scope);

// {"digest":...,"format":...,"name":...,"plugin":{"id":...}}. A name that
// is not valid UTF-8 is written with U+FFFD in place of each invalid
// sequence; the replacement comes from `arena`.
[[nodiscard]] Status writeArtifactRefJson(Arena& arena, CanonicalJsonWriter& writer, const ArtifactRef& ref);

// Embeds JSON text made elsewhere as the writer's next value. The text must
// be valid UTF-8 (InvalidUtf8) holding exactly one JSON value, whitespace
// around it allowed (InvalidRawJson; also for an empty text). Each token
// passes through the writer, so canonical text comes out byte for byte,
// other text comes out canonical (NonCanonicalKey for keys out of order),
// and its nesting counts on top of the writer's depth (TooDeep past 4096).
// `arena` holds the unescaped copy of a string with escapes while it is
// written. Errors: also the writer's.
[[nodiscard]] Status writeRawJson(Arena& arena, CanonicalJsonWriter& writer, std::string_view text);

}  // namespace ravlin
