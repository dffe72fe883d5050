// A compact text form of a Document for reader tests: blocks in
// pre-order with their children in parentheses, a leaf's inlines in braces
// with inline containers as tags. `<h2>T</h2><p>a <b>b</b></p>` reads
// "h2{T} p{a <strong>b</strong>}".
#pragma once

#include <string>

#include "document/document.h"

namespace ravlin::testing {

std::string describeTree(const Document& doc, BlockRange range);

}  // namespace ravlin::testing
