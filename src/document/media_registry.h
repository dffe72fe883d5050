// The builder's index of media names: which resource a name is registered
// under and which image link targets name it, so that registering a medium
// binds exactly its images. The operations readers call (addMediaResource,
// bindImageTargets, openImage) are declared in document/builder.h.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "document/builder.h"

namespace ravlin {

// Records an image inline's link target under its url and binds it at once
// when a medium of that name is registered. Called for every image inline
// the builder appends.
[[nodiscard]] Status trackImage(DocumentBuilder& builder, uint32_t target);

}  // namespace ravlin
