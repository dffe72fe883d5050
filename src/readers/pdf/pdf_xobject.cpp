// XObjects: images become media, forms become content to interpret. Each
// XObject stream is looked at once, whatever number of times and under
// whatever names pages draw it: its image is encoded and registered once,
// its form decoded once.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/checked.h"
#include "document/builder.h"
#include "readers/pdf/pdf_content.h"
#include "readers/pdf/pdf_filters.h"
#include "readers/pdf/png_encoder.h"
#include "readers/refused_media.h"

namespace ravlin {

namespace {

constexpr int64_t kMaxImageSide = 65536;

bool isPlainFilter(std::string_view name) {
  return name == "FlateDecode" || name == "Fl" || name == "ASCIIHexDecode" || name == "AHx" ||
         name == "ASCII85Decode" || name == "A85";
}

// An error of a lookup inside image extraction only omits the image; a
// lack of memory ends the read.
template <class T>
bool failed(const Result<T>& r, Status* fatal) {
  if (r.ok()) return false;
  if (r.error() == Error::OutOfMemory) *fatal = Error::OutOfMemory;
  return true;
}

struct ImageData {
  std::string_view bytes;
  std::string_view mime;
};

// Whether the media limits take one more medium of `size` bytes. When not,
// the image is counted for the report's limits, and the first one notes
// which limit stopped extraction: every image after it is only measured.
bool mediaRoomFor(PdfContentState& s, uint64_t size) {
  if (s.builder == nullptr) return true;
  const DocumentBuilder& b = *s.builder;
  if (s.imagesAtMediaLimit == 0) {
    if (b.document->mediaResources.size() >= b.limits.max_resources) {
      s.mediaLimit = LimitId::max_resources;
      s.mediaLimitValue = b.limits.max_resources;
    } else if (!byteBudgetAllows(b.resourceBytes, size, b.limits.max_resource_bytes) ||
               !byteBudgetAllows(b.document->resourceData.size(), size, kMaxAddressableBytes)) {
      s.mediaLimit = LimitId::max_resource_bytes;
      s.mediaLimitValue = b.limits.max_resource_bytes;
    } else {
      return true;
    }
  }
  noteRefusedPicture(s.refusedMedia, {true, s.mediaLimit, size});
  return false;
}

// The image of `dict` as a file, in `temp`; its kind becomes omitted or
// mediaLimited when it cannot be had. OutOfMemory is the only error.
Result<ImageData> imageFile(PdfContentState& s, const PdfValue& stream, PdfDict dict, Arena& temp,
                            PdfXObjectKind* kind) {
  PdfDocument& doc = s.doc;
  Status fatal = kOk;
  *kind = PdfXObjectKind::omitted;
  const ImageData none;

  Result<std::optional<PdfValue>> filter = pdfDictLookup(doc, dict, "Filter");
  if (failed(filter, &fatal)) return fatal.ok() ? Result<ImageData>(none) : fatal.error();
  std::string_view names[4];
  size_t count = 0;
  if (*filter && (*filter)->tag == PdfTag::name) {
    names[count++] = (*filter)->text();
  } else if (*filter && (*filter)->tag == PdfTag::array) {
    if ((*filter)->size > 4) return none;
    for (const PdfValue& item : (*filter)->array()) {
      Result<PdfValue> v = pdfFollowRefs(doc, item);
      if (failed(v, &fatal)) return fatal.ok() ? Result<ImageData>(none) : fatal.error();
      if (v->tag != PdfTag::name) return none;
      names[count++] = v->text();
    }
  } else if (*filter) {
    return none;
  }

  if (count == 1 && (names[0] == "DCTDecode" || names[0] == "JPXDecode")) {
    const std::string_view raw = stream.stream->data;
    if (raw.empty()) return none;
    if (!mediaRoomFor(s, raw.size())) {
      *kind = PdfXObjectKind::mediaLimited;
      return none;
    }
    *kind = PdfXObjectKind::image;
    return ImageData{raw, names[0] == "DCTDecode" ? "image/jpeg" : "image/jp2"};
  }
  for (size_t i = 0; i < count; ++i) {
    if (!isPlainFilter(names[i])) return none;
  }

  auto integer = [&](std::string_view key) -> Result<std::optional<int64_t>> {
    RV_TRY_ASSIGN(const std::optional<PdfValue> v, pdfDictLookup(doc, dict, key));
    return v ? pdfValueAsInteger(*v) : std::nullopt;
  };
  Result<std::optional<int64_t>> bits = integer("BitsPerComponent");
  Result<std::optional<int64_t>> width = integer("Width");
  Result<std::optional<int64_t>> height = integer("Height");
  Result<std::optional<PdfValue>> space = pdfDictLookup(doc, dict, "ColorSpace");
  if (failed(bits, &fatal) || failed(width, &fatal) || failed(height, &fatal) || failed(space, &fatal)) {
    return fatal.ok() ? Result<ImageData>(none) : fatal.error();
  }
  if (*bits != 8 || !*width || !*height || !*space || (*space)->tag != PdfTag::name) return none;
  const int64_t w = **width, h = **height;
  if (w < 1 || w > kMaxImageSide || h < 1 || h > kMaxImageSide) return none;
  uint32_t channels = 0;
  if ((*space)->text() == "DeviceRGB") channels = 3;
  if ((*space)->text() == "DeviceGray") channels = 1;
  if (channels == 0) return none;

  // The limits are tested before anything is decoded or encoded.
  const std::optional<uint64_t> fileSize =
      pngFileSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h), channels);
  if (!fileSize) return none;
  if (!mediaRoomFor(s, *fileSize)) {
    *kind = PdfXObjectKind::mediaLimited;
    return none;
  }
  Result<std::string_view> pixels = decodePdfStream(doc, stream, temp);
  if (failed(pixels, &fatal)) return fatal.ok() ? Result<ImageData>(none) : fatal.error();
  const uint64_t needed = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * channels;
  if (pixels->size() < needed) return none;
  RV_TRY_ASSIGN(const std::string_view png, encodePng(temp, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                                      channels, pixels->substr(0, static_cast<size_t>(needed))));
  *kind = PdfXObjectKind::image;
  return ImageData{png, "image/png"};
}

Status classifyImage(PdfContentState& s, const PdfValue& stream, PdfXObject& x) {
  // Once one image was past the media limits, extraction has stopped: the
  // images after it are measured (their sizes are known before anything is
  // decoded), never encoded, so that the report can give the limits that
  // take them all.
  Arena temp(s.arena.backing());
  RV_TRY_ASSIGN(const ImageData file, imageFile(s, stream, *pdfDictOf(stream), temp, &x.kind));
  if (x.kind == PdfXObjectKind::image) {
    if (s.builder != nullptr) {
      RV_TRY_ASSIGN(const std::string_view name, pdfImageName(temp, s.imagesRegistered));
      Result<uint32_t> added = addMediaResource(*s.builder, name, file.bytes, file.mime);
      if (!added.ok()) {
        if (added.error() != Error::LimitExceeded) return added.error();
        // The read goes on without the image.
        const LimitHit hit = noteBuilderRefusal(s.refusedMedia, *s.builder, file.bytes.size());
        if (s.imagesAtMediaLimit == 0) {
          s.mediaLimit = hit.id;
          s.mediaLimitValue = hit.value;
        }
        x.kind = PdfXObjectKind::mediaLimited;
      }
    }
    if (x.kind == PdfXObjectKind::image) x.image = s.imagesRegistered++;
  }
  if (x.kind == PdfXObjectKind::mediaLimited) s.imagesAtMediaLimit = addSaturating(s.imagesAtMediaLimit, 1u);
  if (x.kind != PdfXObjectKind::image) s.imagesOmitted = addSaturating(s.imagesOmitted, 1u);
  return kOk;
}

Status prepareForm(PdfContentState& s, const PdfValue& stream, PdfXObject& x) {
  PdfDocument& doc = s.doc;
  x.kind = PdfXObjectKind::form;
  Result<std::string_view> content = decodePdfStream(doc, stream, s.arena);
  if (!content.ok()) {
    if (content.error() == Error::OutOfMemory) return Error::OutOfMemory;
    x.error = content.error();
    return kOk;
  }
  x.content = *content;
  const PdfDict dict = *pdfDictOf(stream);
  Result<std::optional<PdfValue>> resources = pdfDictLookup(doc, dict, "Resources");
  if (!resources.ok()) {
    if (resources.error() == Error::OutOfMemory) return Error::OutOfMemory;
    x.error = resources.error();
    return kOk;
  }
  if (*resources) x.resources = pdfDictOf(**resources);
  // A /Matrix that cannot be read leaves the form unscaled.
  Result<std::optional<PdfValue>> matrix = pdfDictLookup(doc, dict, "Matrix");
  if (!matrix.ok() && matrix.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (matrix.ok() && *matrix && (*matrix)->tag == PdfTag::array && (*matrix)->size == 6) {
    double m[6];
    bool numeric = true;
    for (size_t i = 0; i < 6 && numeric; ++i) {
      const std::optional<double> v = pdfValueAsNumber((*matrix)->items[i]);
      numeric = v.has_value();
      if (numeric) m[i] = *v;
    }
    if (numeric) std::copy_n(m, 6, x.matrix);
  }
  return kOk;
}

// The XObject the resources name, looked at once per stream.
Result<uint32_t> findXObject(PdfContentState& s, std::optional<PdfDict> resources, std::string_view name) {
  if (!resources) return kNone;
  PdfDocument& doc = s.doc;
  RV_TRY_ASSIGN(const std::optional<PdfValue> xobjects, pdfDictLookup(doc, *resources, "XObject"));
  const std::optional<PdfDict> dict = xobjects ? pdfDictOf(*xobjects) : std::nullopt;
  if (!dict) return kNone;
  const std::optional<PdfValue> entry = pdfDictGet(*dict, name);
  if (!entry) return kNone;
  RV_TRY_ASSIGN(const PdfValue value, pdfFollowRefs(doc, *entry));
  if (value.tag != PdfTag::stream) return kNone;
  const auto identity = reinterpret_cast<uint64_t>(value.stream);
  if (const uint32_t* known = s.xobjectsByStream.find(identity)) return *known;

  PdfXObject x;
  x.stream = value.stream;
  const std::optional<PdfValue> subtype = pdfDictGet(*pdfDictOf(value), "Subtype");
  if (subtype && isPdfName(*subtype, "Image")) {
    RV_TRY(classifyImage(s, value, x));
  } else if (subtype && isPdfName(*subtype, "Form")) {
    RV_TRY(prepareForm(s, value, x));
  }
  const auto index = static_cast<uint32_t>(s.xobjects.size());
  RV_TRY(s.xobjects.push(x));
  RV_TRY(s.xobjectsByStream.insert(identity, index));
  return index;
}

}  // namespace

Result<std::string_view> pdfImageName(Arena& arena, uint32_t number) {
  constexpr std::string_view kPrefix = "pdf-image-";
  char text[32];
  std::copy(kPrefix.begin(), kPrefix.end(), text);
  const auto end = std::to_chars(text + kPrefix.size(), text + sizeof text, uint64_t{number} + 1).ptr;
  return copyText(arena, std::string_view(text, static_cast<size_t>(end - text)));
}

Result<uint32_t> doXObject(PdfContentState& s, std::string_view name) {
  const std::optional<PdfDict> resources = s.frames[s.frameCount - 1].resources;
  RV_TRY(makeNameKey(s, resources ? resources->data() : nullptr, 'X', name));
  uint32_t index = kNone;
  if (const PdfNamedResource* known = s.names.find(s.nameKey.view())) {
    if (known->error != Error::None) return known->error;
    index = known->index;
  } else {
    Result<uint32_t> found = findXObject(s, resources, name);
    if (!found.ok() && found.error() == Error::OutOfMemory) return Error::OutOfMemory;
    // The key is made again: nothing above may use it, but nothing should
    // have to know that.
    RV_TRY(makeNameKey(s, resources ? resources->data() : nullptr, 'X', name));
    RV_TRY(rememberName(s, found.ok() ? PdfNamedResource{*found, Error::None}
                                      : PdfNamedResource{kNone, found.error()}));
    if (!found.ok()) return found.error();
    index = *found;
  }
  if (index == kNone) return kNone;
  const PdfXObject& x = s.xobjects[index];
  switch (x.kind) {
    case PdfXObjectKind::image:
      RV_TRY(flushTextLine(s));
      RV_TRY(s.anchors.push(PdfImageAnchor{x.image, static_cast<uint32_t>(s.lines.size())}));
      return kNone;
    case PdfXObjectKind::form:
      if (x.error != Error::None) return x.error;
      return index;
    default:
      return kNone;
  }
}

}  // namespace ravlin
