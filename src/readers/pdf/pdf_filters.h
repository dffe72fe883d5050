// Stream decoding: the /Filter chain (FlateDecode, ASCIIHexDecode,
// ASCII85Decode, each with its optional TIFF or PNG predictor).
#pragma once

#include <string_view>

#include "core/arena.h"
#include "core/result.h"
#include "readers/pdf/pdf_document.h"
#include "readers/pdf/pdf_value.h"

namespace ravlin {

// Decodes a stream value's data. The result lives in `out` (the caller's
// scratch, released when the caller is done with it: per page for
// contents, forms and images; the document's arena for object streams), or
// is the raw data itself when the stream has no filter. Stages before the
// last are decoded into a temporary arena released before returning.
//
// /Filter and /DecodeParms are taken as stored: a reference there is not
// followed, and a /Filter that is a reference is Malformed.
//
// Every call counts its bytes (each stage's output, or the raw data when
// there is no filter) against the document's max_total_uncompressed, so
// that a stream drawn again and again cannot multiply the work without
// bound. Each Flate stage is also bounded by max_entry_uncompressed and by
// max_compression_ratio times its input (counted as at least 64 bytes).
//
// A filter outside the three gives no bytes and no error; its name is left
// in doc.unsupportedFilter. Errors: Malformed (a /Filter that is not a name,
// array or null, a filter entry that is not a name, bad ASCIIHex or ASCII85
// data, a bad predictor, corrupt DEFLATE data), LimitExceeded (more than
// four filters, a decoding bound; doc.limitHit says which), OutOfMemory.
Result<std::string_view> decodePdfStream(PdfDocument& doc, const PdfValue& stream, Arena& out);

// What a damaged FlateDecode stream gives before the damage: viewers show
// a page's content as far as it decodes. Only for a stream whose one filter
// is FlateDecode without parameters (else Malformed); the bytes may be
// empty. Bounded as decoding is, and counted against the same total.
Result<std::string_view> salvagePdfFlate(PdfDocument& doc, const PdfValue& stream, Arena& out);

// Counts `bytes` against max_total_uncompressed, as decoding does: for what
// the reader builds from decoded data and keeps (a font's tables), so that
// many small objects cannot make much memory. LimitExceeded (doc.limitHit
// names the limit) leaves the total as it was.
[[nodiscard]] Status chargePdfDecoded(PdfDocument& doc, uint64_t bytes);

}  // namespace ravlin
