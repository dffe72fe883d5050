// Document metadata JSON, which is also the system's JSON form of the
// document tree ("orvex.ravlin.ast" version 2): metadata values may hold
// fragments (runs of inline or block nodes), and every node kind has a fixed
// object shape. The walk uses an explicit work stack, never recursion.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/report.h"
#include "core/result.h"

namespace ravlin {

class CanonicalJsonWriter;
struct Document;
struct DocumentView;

// Writes the metadata map `map` (an index into Document.metadataMaps) as one
// JSON object at the writer's position; the caller finishes the text.
//
// `maxBytes` is max_manifest_bytes: the text exists only to be embedded in
// the manifest, and a manifest holding this many bytes of metadata could
// never be read back as a trusted sidecar. It also bounds what a small
// document can expand to (a note body is written wherever it is referenced,
// so notes that reference each other twice per level double per level).
// Writing stops with LimitExceeded as soon as this call's output would reach
// maxBytes; reportMetadataTooLarge builds the report for it.
//
// The work stack comes from `arena` and is released before returning.
// Errors: OutOfMemory, LimitExceeded, InvalidUtf8, NonCanonicalKey (a key
// twice in one map), InvalidNumber, TooDeep (more than 4096 open containers),
// InvalidState. After an error the writer holds a partial text.
[[nodiscard]] Status writeMetadataJson(Arena& arena, const DocumentView& view, uint32_t map,
                                       CanonicalJsonWriter& writer, uint32_t maxBytes);

// The member "attrs" of a node object, or nothing for kNone.
[[nodiscard]] Status writeAttrs(const Document& doc, CanonicalJsonWriter& writer, uint32_t attrs);

// "core.metadata-too-large" (error, exit class limit) for a metadata text
// that reached max_manifest_bytes; texts come from `arena`.
// Error: OutOfMemory.
[[nodiscard]] Result<Report> reportMetadataTooLarge(Arena& arena, std::string_view sourceName,
                                                    uint32_t maxManifestBytes);

}  // namespace ravlin
