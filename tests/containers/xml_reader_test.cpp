/*
 * Checks the pull-style XML reader against expected event streams. Most tests pass input through
 * describeXml, which renders each event compactly ("<a x=1>", "[text]", "</a>", and a trailing
 * "!Error" when reading stops) and compares the result as a string. Other tests drive
 * initXmlReader, nextXmlEvent and deinitXmlReader directly, in that order for each part, with an
 * Arena passed to init. Calling init again on a reader that still has an open element is treated
 * as a programming error. The cases cover markup, namespaces, references, UTF-8, depth limits,
 * attribute caps, views versus decoded copies, root and subtree helpers, allocation failure and a
 * write-then-reread round trip.
 */
#include "containers/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failing_allocator.h"
#include "support/xml_events.h"

namespace ravlin {
namespace {

using testing::describeXml;
using testing::recordXml;

// One row of an event table: a label printed on mismatch, the input, the expected rendering and
// the depth limit handed to describeXml.
struct EventCase {
  const char* what;
  std::string input;
  std::string events;  // describeXml's form
  uint32_t maxDepth = 256;
};

void runEventCases(const std::vector<EventCase>& cases) {
  // EXPECT_EQ rather than ASSERT_EQ, so one wrong row does not hide the rows after it; `what`
  // names the failing row.
  for (const EventCase& c : cases) EXPECT_EQ(describeXml(c.input, c.maxDepth), c.events) << c.what;
}

TEST(XmlReader, Markup) {
  // Attributes render unquoted and in source order. In the two end-tag cases the end tag's prefix
  // differs or is missing, yet it is accepted, and the end event carries the start tag's resolved
  // name {u}a rather than what the end tag wrote.
  runEventCases({
      {"one element", "<a>x</a>", "<a>[x]</a>"},
      {"self-closing, no end event", "<a/><b />", "<a/><b/>"},
      {"attributes in order, either quote", "<a x=\"1\" y='2'/>", "<a x=1 y=2/>"},
      {"no space needed between attributes", "<a x=\"1\"y='2'/>", "<a x=1 y=2/>"},
      {"space around =", "<a x = \"1\"\n\ty\t=\r\n'2' ></a>", "<a x=1 y=2></a>"},
      {"quotes of the other kind inside a value", "<a x=\"'\" y='\"'/>", "<a x=' y=\"/>"},
      {"> and < inside a value", "<a x=\"a>b<c\"/>", "<a x=a>b<c/>"},
      {"empty value", "<a x=\"\"/>", "<a x=/>"},
      {"XML declaration, comment and PI give nothing", "<?xml version=\"1.0\"?><!-- c --><a><?pi x?></a>",
       "<a></a>"},
      {"-- inside a comment", "<a><!-- a -- b --></a>", "<a></a>"},
      {"whitespace text is text", "<a>\n  <b/>\n</a>", "<a>[\n  ]<b/>[\n]</a>"},
      {"text outside the root, two roots", "x<a/>y<b/>z", "[x]<a/>[y]<b/>[z]"},
      {"byte-order mark is text", "\xEF\xBB\xBF<a/>", "[\xEF\xBB\xBF]<a/>"},
      {"CDATA between texts, not decoded, not merged", "<a>x<![CDATA[&amp;<b>]]>y</a>",
       "<a>[x][&amp;<b>][y]</a>"},
      {"empty CDATA", "<a><![CDATA[]]></a>", "<a>[]</a>"},
      {"]]> in text", "<a>]]></a>", "<a>[]]>]</a>"},
      {"end tag with spaces", "<a></ a \n>", "<a></a>"},
      {"end tag with another prefix", "<p:a xmlns:p=\"u\" xmlns:q=\"u\"></q:a>", "<{u}a></{u}a>"},
      {"end tag without the prefix", "<p:a xmlns:p=\"u\"></a>", "<{u}a></{u}a>"},
      {"names are not checked beyond delimiters", "<1a-&?>x</1a-&?>", "<1a-&?>[x]</1a-&?>"},
      {"a quoted name part takes the exact path", "<a x\"y\" =\"1\"/>", "<a x\"y\"=1/>"},
      {"a long tag and text", "<a x=\"" + std::string(100, 'v') + "\">" + std::string(100, 't') + "</a>",
       "<a x=" + std::string(100, 'v') + ">[" + std::string(100, 't') + "]</a>"},
  });
}

TEST(XmlReader, MalformedMarkup) {
  // Events produced before the fault are kept, so "<a></b>" yields "<a>" and then the error. A
  // start tag that never closes yields no event at all, because its event only appears once the
  // whole tag has been read.
  runEventCases({
      // No root element: a part emptied or cut before its root.
      {"empty input", "", "!Malformed"},
      {"text alone", " x\n", "[ x\n]!Malformed"},
      {"declaration and comment alone", "<?xml version=\"1.0\"?><!-- c -->", "!Malformed"},
      {"unclosed element", "<a>", "<a>!Malformed"},
      {"end tag at depth 0", "</a>", "!Malformed"},
      {"end tag of another name", "<a></b>", "<a>!Malformed"},
      {"unterminated end tag", "<a></a", "<a>!Malformed"},
      {"unterminated start tag", "<a x=\"1\"", "!Malformed"},
      {"unterminated start tag, > only in quotes", "<a x=\">\"", "!Malformed"},
      {"< alone", "<", "!Malformed"},
      {"empty tag", "<>", "!Malformed"},
      {"empty name", "< a/>", "!Malformed"},
      {"attribute without =", "<a x/>", "!Malformed"},
      {"attribute without a value", "<a x=/>", "!Malformed"},
      {"unquoted value", "<a x=1/>", "!Malformed"},
      {"unclosed value", "<a x=\"1/>", "!Malformed"},
      {"= without a name", "<a =\"1\"/>", "!Malformed"},
      {"slash inside the tag", "<a/ >", "!Malformed"},
      {"two slashes", "<a//>", "!Malformed"},
      {"unterminated PI", "<?xml ", "!Malformed"},
      {"unterminated comment", "<!-- x", "!Malformed"},
      {"unterminated CDATA", "<a><![CDATA[x", "<a>!Malformed"},
      {"a quoted name part never closed", "<a x\"y=\"1\">", "!Malformed"},
  });
}

TEST(XmlReader, DoctypeIsRefusedWherever) {
  // The entity definitions nest inside the DOCTYPE. Refusing at "<!DOCTYPE" means no entity is
  // ever expanded and not even the root's event comes out.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
      "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]><lolz>&lol2;</lolz>";
  // Any "<!" that does not begin a complete comment or CDATA section is refused as DoctypeRefused,
  // not Malformed, even when cut short as in "<!-" or "<![CDAT".
  runEventCases({
      {"billion laughs", laughs, "!DoctypeRefused"},
      {"after declaration and comment", "<?xml version=\"1.0\"?><!-- c --><!DOCTYPE a><a/>", "!DoctypeRefused"},
      {"inside an element", "<a>x<!ELEMENT a ANY></a>", "<a>[x]!DoctypeRefused"},
      {"comment cut short", "<a><!-", "<a>!DoctypeRefused"},
      {"CDATA cut short", "<a><![CDAT", "<a>!DoctypeRefused"},
      {"conditional section", "<![INCLUDE[x]]>", "!DoctypeRefused"},
  });
}

TEST(XmlReader, Namespaces) {
  // "{ns}" shows the resolved namespace. A declaration applies to its own tag wherever it stands
  // on that tag, ends with its element even when the element is self-closing, and never gives its
  // default namespace to unprefixed attributes. An empty value unbinds the prefix, and xmlns
  // declarations themselves appear in no output.
  runEventCases({
      {"default namespace: elements take it, attributes not",
       "<a xmlns=\"d\" x=\"1\"><b/></a>", "<{d}a x=1><{d}b/></{d}a>"},
      {"prefixed", "<p:a xmlns:p=\"u\" p:x=\"1\" y=\"2\"/>", "<{u}a {u}x=1 y=2/>"},
      {"declared after its use on the same tag", "<p:a p:x=\"1\" xmlns:p=\"u\"/>", "<{u}a {u}x=1/>"},
      {"redeclared inside, restored after",
       "<p:a xmlns:p=\"u\"><p:b xmlns:p=\"v\"/><p:c xmlns:p=\"w\"></p:c><p:d/></p:a>",
       "<{u}a><{v}b/><{w}c></{w}c><{u}d/></{u}a>"},
      {"a self-closing declaration does not reach its siblings",
       "<a><p:b xmlns:p=\"u\"/><p:c/></a>", "<a><{u}b/>!Malformed"},
      {"undeclared prefix", "<p:a/>", "!Malformed"},
      {"undeclared attribute prefix", "<a p:x=\"1\"/>", "!Malformed"},
      {"xml needs no declaration", "<a xml:space=\"preserve\"/>",
       "<a {http://www.w3.org/XML/1998/namespace}space=preserve/>"},
      {"default namespace undeclared by an empty value", "<a xmlns=\"d\"><b xmlns=\"\"/></a>",
       "<{d}a><b/></{d}a>"},
      {"xmlns: with an empty prefix binds the default", "<a xmlns:=\"d\"/>", "<{d}a/>"},
      {"a prefix bound to the empty value", "<p:a xmlns:p=\"\"/>", "<a/>"},
      {"declaration value decoded", "<p:a xmlns:p=\"a&amp;b\"/>", "<{a&b}a/>"},
      {"empty prefix", "<:a/>", "!Malformed"},
      {"empty local part", "<p:/>", "!Malformed"},
      {"first colon splits", "<p:a:b xmlns:p=\"u\"></p:a:b>", "<{u}a:b></{u}a:b>"},
      {"xmlnsx is an attribute", "<a xmlnsx=\"1\"/>", "<a xmlnsx=1/>"},
  });
}

TEST(XmlReader, References) {
  // Semicolon window, counted from "&" as byte 1: "&#x00000041;" puts ";" at byte 12 and decodes
  // to A, while "&#x000000041;" pushes it to byte 13 and is refused. Both the code-point range (no
  // 0, no surrogates, nothing above U+10FFFF) and the "+" and "_" leniency of the integer parse
  // are fixed here.
  runEventCases({
      {"predefined entities", "<a x=\"&lt;&gt;&amp;&quot;&apos;\">&lt;&gt;&amp;&quot;&apos;</a>",
       "<a x=<>&\"'>[<>&\"']</a>"},
      {"character references", "<a>&#65;&#x41;&#X41;&#x20AC;&#128512;</a>",
       "<a>[AAA\xE2\x82\xAC\xF0\x9F\x98\x80]</a>"},
      {"+ and _ as the integer parse reads them", "<a>&#+65;&#6_5;&#x4_1;</a>", "<a>[AAA]</a>"},
      {"leading zeros", "<a>&#0000065;</a>", "<a>[A]</a>"},
      {"reference of 0", "<a>&#0;</a>", "<a>!Malformed"},
      {"surrogate", "<a>&#xD800;</a>", "<a>!Malformed"},
      {"above U+10FFFF", "<a>&#x110000;</a>", "<a>!Malformed"},
      {"far above", "<a>&#x7FFFFFFF;</a>", "<a>!Malformed"},
      {"negative", "<a>&#-65;</a>", "<a>!Malformed"},
      {"# alone", "<a>&#;</a>", "<a>!Malformed"},
      {"#x alone", "<a>&#x;</a>", "<a>!Malformed"},
      {"unknown entity", "<a>&nbsp;</a>", "<a>!Malformed"},
      {"entity in another case", "<a>&AMP;</a>", "<a>!Malformed"},
      {"empty name", "<a>&;</a>", "<a>!Malformed"},
      {"no ; within 11 bytes", "<a>&#x000000041;</a>", "<a>!Malformed"},
      {"; as the 12th byte", "<a>&#x00000041;</a>", "<a>[A]</a>"},
      {"& alone", "<a>a & b</a>", "<a>!Malformed"},
      {"bad reference in a value", "<a x=\"&bad;\"/>", "!Malformed"},
  });
}

TEST(XmlReader, InvalidUtf8IsMalformed) {
  // UTF-8 is checked in text, attribute values, element and attribute names and CDATA, but comment
  // contents are skipped unchecked. A lead byte cut off by a following "&" still counts as
  // invalid.
  runEventCases({
      {"valid multi-byte text, value and name", "<\xC3\xA9 x=\"\xE2\x82\xAC\">\xF0\x9F\x98\x80</\xC3\xA9>",
       "<\xC3\xA9 x=\xE2\x82\xAC>[\xF0\x9F\x98\x80]</\xC3\xA9>"},
      {"bad byte in text", "<a>x\xFFy</a>", "<a>!Malformed"},
      {"bad byte in long text", "<a>" + std::string(40, 'x') + "\xC3" + std::string(40, 'x') + "</a>",
       "<a>!Malformed"},
      {"bad byte in a value", "<a x=\"\xC0\xAF\"/>", "!Malformed"},
      {"bad byte in a name", "<a\xFF/>", "!Malformed"},
      {"bad byte in an attribute name", "<a x\xED\xA0\x80=\"1\"/>", "!Malformed"},
      {"bad byte in CDATA", "<a><![CDATA[\xFE]]></a>", "<a>!Malformed"},
      {"bad byte in a comment is never looked at", "<a><!-- \xFF --></a>", "<a></a>"},
      {"truncated sequence before a reference", "<a>\xC3&amp;</a>", "<a>!Malformed"},
  });
}

TEST(XmlReader, DepthLimit) {
  // Wraps `inner` in n nested <a> elements with matching end tags.
  auto nested = [](int n, const char* inner) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<a>";
    s += inner;
    for (int i = 0; i < n; ++i) s += "</a>";
    return s;
  };
  // A self-closing child never opens a level, so a limit of 1 admits <r><c/></r>, but <c></c>
  // would make depth 2.
  runEventCases({
      {"depth 1: self-closing child read", "<r><c/></r>", "<r><c/></r>", 1},
      {"depth 1: child with an end tag refused", "<r><c></c></r>", "<r>!DepthLimitExceeded", 1},
  });
  auto deep = recordXml(nested(256, "<b/>"), 256);
  EXPECT_EQ(deep.error, Error::None);
  // 256 start events, one self-closing <b/> and 256 end events: 256 * 2 + 1 = 513.
  EXPECT_EQ(deep.events.size(), 256u * 2 + 1);
  auto tooDeep = recordXml(nested(257, ""), 256);
  EXPECT_EQ(tooDeep.error, Error::DepthLimitExceeded);
  // The 257th start tag is refused, so only the 256 start events before it were produced.
  EXPECT_EQ(tooDeep.events.size(), 256u);
  EXPECT_EQ(recordXml(nested(4096, "x"), 4096).error, Error::None);
}

// After a depth refusal: how deep the rest of the part goes, which is the
// max_xml_depth it needs, and how deep the whole part goes.
TEST(XmlReader, DepthNeededAfterARefusal) {
  // Same helper as in DepthLimit, taking a std::string for the inner markup.
  auto nested = [](int n, const std::string& inner) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<a>";
    s += inner;
    for (int i = 0; i < n; ++i) s += "</a>";
    return s;
  };
  struct Case {
    const char* what;
    std::string input;
    uint32_t needed;
  };
  // With limit 8 and cap 32: 9 levels need 9; a later branch of one <a> holding 20 more needs 21;
  // markup inside comments, CDATA, PIs and values adds nothing beyond the real <b>, so the total
  // is 11; 40 levels report 33, which is one past the cap; a tag cut off in a value stops the
  // count at 10.
  const Case cases[] = {
      {"one past the limit", nested(9, ""), 9},
      {"self-closing leaves count as none", nested(12, "<b/><c x='/'/>"), 12},
      {"a later, deeper branch counts", nested(9, "") + "<a>" + nested(20, "") + "</a>", 21},
      {"markup inside comments, CDATA, PIs and values counts as none",
       nested(10, "<!-- <x><y> --><![CDATA[<x><y>]]><?p <x>?><b t=\"<x>\"></b>"), 11},
      {"past the cap", nested(40, ""), 33},
      {"markup that breaks off ends the scan", nested(10, "") + "<b x='", 10},
  };
  for (const Case& c : cases) {
    Arena arena;
    XmlReader reader;
    // Limit 8 is below every case's depth, so each run ends in a depth refusal.
    initXmlReader(reader, arena, c.input, 8);
    Error error = Error::None;
    for (;;) {
      Result<XmlEvent> event = nextXmlEvent(reader);
      if (!event.ok()) {
        error = event.error();
        break;
      }
      if (event->kind == XmlEventKind::end_of_input) break;
    }
    EXPECT_EQ(error, Error::DepthLimitExceeded) << c.what;
    // xmlDepthNeeded continues from where the reader stopped, 32 being the cap passed in.
    EXPECT_EQ(xmlDepthNeeded(reader, 32), c.needed) << c.what;
    // Measured over the whole part, from its start, it is the same.
    EXPECT_EQ(xmlDepthOf(c.input, 32), c.needed) << c.what;
    deinitXmlReader(reader);
  }
}

TEST(XmlReader, AttributeCount) {
  // Builds one self-closing tag with `declarations` xmlns:pN declarations followed by `ordinary`
  // attributes.
  auto tag = [](int ordinary, int declarations) {
    std::string s = "<a";
    for (int i = 0; i < declarations; ++i) s += " xmlns:p" + std::to_string(i) + "=\"u\"";
    for (int i = 0; i < ordinary; ++i) s += " x" + std::to_string(i) + "=\"v\"";
    return s + "/>";
  };
  // 200 declarations plus 64 attributes pass and only the 64 are reported, so declarations neither
  // count toward the cap of 64 nor appear in the list.
  auto at64 = recordXml(tag(64, 200));
  ASSERT_EQ(at64.error, Error::None);
  ASSERT_EQ(at64.events.size(), 1u);
  EXPECT_EQ(at64.events[0].attributes.size(), 64u);
  EXPECT_EQ(at64.events[0].attributes[63].local, "x63");
  // 65 ordinary attributes exceed the cap and are reported as Malformed.
  EXPECT_EQ(recordXml(tag(65, 0)).error, Error::Malformed);
  // The list is reused: a later element has only its own attributes.
  EXPECT_EQ(describeXml("<a x=\"1\" y=\"2\"><b z=\"3\"/></a>"), "<a x=1 y=2><b z=3/></a>");
}

TEST(XmlReader, ManyDeclarationsStayLinear) {
  // 100,000 prefixes declared on the root, each used once, and as many
  // redeclarations of one prefix on siblings: a lookup that walked the
  // bindings would take about 10^10 steps here.
  const int n = 100000;
  // Builds the document described above: n prefixed self-closing children, then n siblings that
  // each redeclare q.
  std::string doc = "<r";
  for (int i = 0; i < n; ++i) doc += " xmlns:p" + std::to_string(i) + "=\"u" + std::to_string(i) + "\"";
  doc += ">";
  for (int i = 0; i < n; ++i) doc += "<p" + std::to_string(i) + ":e/>";
  for (int i = 0; i < n; ++i) doc += "<q:e xmlns:q=\"v\" q:x=\"1\"/>";
  doc += "</r>";
  auto xml = recordXml(doc);
  ASSERT_EQ(xml.error, Error::None);
  // The root's start event, n p-children, n q-children and the root's end event.
  ASSERT_EQ(xml.events.size(), 2u * n + 2);
  EXPECT_EQ(xml.events[1].ns, "u0");
  EXPECT_EQ(xml.events[n].ns, "u" + std::to_string(n - 1));
  // events[n + 1] is the first q:e; its q:x attribute resolves through its own declaration.
  EXPECT_EQ(xml.events[n + 1].attributes[0].ns, "v");
}

TEST(XmlReader, LookupNamespace) {
  // Before any event only the built-in bindings exist: "" gives an empty view, meaning no
  // namespace, an unbound prefix gives nullopt, and "xml" is always bound.
  Arena arena;
  XmlReader reader;
  initXmlReader(reader, arena, "<a xmlns=\"d\" xmlns:p=\"u\"><b xmlns:p=\"v\"/></a>", 8);
  EXPECT_EQ(lookupNamespace(reader, ""), std::string_view{});
  EXPECT_EQ(lookupNamespace(reader, "p"), std::nullopt);
  EXPECT_EQ(lookupNamespace(reader, "xml"), kXmlNamespace);
  ASSERT_TRUE(nextXmlEvent(reader).ok());
  EXPECT_EQ(lookupNamespace(reader, ""), "d");
  EXPECT_EQ(lookupNamespace(reader, "p"), "u");
  // The start event of <b/> puts its p="v" in scope only for that event. The next lookup already
  // sees the outer "u".
  ASSERT_TRUE(nextXmlEvent(reader).ok());  // <b/>: its declaration is gone again
  EXPECT_EQ(lookupNamespace(reader, "p"), "u");
  ASSERT_TRUE(nextXmlEvent(reader).ok());
  // After </a> the root's declarations are gone as well.
  EXPECT_EQ(lookupNamespace(reader, "p"), std::nullopt);
  deinitXmlReader(reader);
}

TEST(XmlReader, ViewsUnlessDecoded) {
  // A value free of references is a view into the input, whereas one holding "&amp;" must be
  // decoded and so does not point into it.
  const std::string input = "<a x=\"v\" y=\"&amp;\">text</a>";
  Arena arena;
  XmlReader reader;
  initXmlReader(reader, arena, input, 8);
  auto start = nextXmlEvent(reader);
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(start->attributes[0].value.data(), input.data() + 6);
  EXPECT_NE(start->attributes[1].value.data(), input.data() + 13);
  EXPECT_EQ(start->name.local.data(), input.data() + 1);
  // After a start event the position sits at the first byte of the content that follows.
  EXPECT_EQ(reader.position, input.find("text"));
  auto text = nextXmlEvent(reader);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->text.data(), input.data() + input.find("text"));
  deinitXmlReader(reader);
}

TEST(XmlReader, SetUpAgainAfterRelease) {
  // A second deinit on a released reader must be harmless. After the next init, the old open <p:a>
  // and its binding are gone, so "<p:a/>" has an unbound prefix and "</a>" closes nothing: both
  // are Malformed.
  Arena arena;
  XmlReader reader;
  initXmlReader(reader, arena, "<p:a xmlns:p=\"u\"><b/>", 8);
  ASSERT_TRUE(nextXmlEvent(reader).ok());
  deinitXmlReader(reader);
  deinitXmlReader(reader);
  // Nothing of the first part (its open element, its prefix) carries over.
  initXmlReader(reader, arena, "<p:a/>", 8);
  auto e = nextXmlEvent(reader);
  EXPECT_EQ(e.error(), Error::Malformed);
  deinitXmlReader(reader);
  initXmlReader(reader, arena, "</a>", 8);
  EXPECT_EQ(nextXmlEvent(reader).error(), Error::Malformed);
  deinitXmlReader(reader);
}

TEST(XmlReaderDeathTest, SettingUpAReaderThatHoldsListsIsAProgrammingError) {
  // Reading "<a>" leaves an open element in the reader, so the second init without a deinit must
  // abort.
  Arena arena;
  XmlReader reader;
  initXmlReader(reader, arena, "<a>", 8);
  ASSERT_TRUE(nextXmlEvent(reader).ok());
  EXPECT_DEATH(initXmlReader(reader, arena, "<b/>", 8), "");
  deinitXmlReader(reader);
}

TEST(XmlReader, EndOfInputRepeats) {
  Arena arena;
  XmlReader reader;
  initXmlReader(reader, arena, "<a/>", 8);
  ASSERT_TRUE(nextXmlEvent(reader).ok());
  // After the input ends, each further call keeps returning end_of_input as a success rather than
  // an error.
  for (int i = 0; i < 3; ++i) {
    auto e = nextXmlEvent(reader);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->kind, XmlEventKind::end_of_input);
  }
  deinitXmlReader(reader);
}

TEST(XmlReader, RootOfAPart) {
  // readXmlRoot skips the declaration, comments and whitespace and gives the root's local name,
  // "a" even for p:a. `found` is false when no element exists, and Malformed or DoctypeRefused
  // still surface.
  struct Case {
    const char* input;
    std::string expected;  // the root's local name, "none", or an error name after "!"
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>\n<!-- c --><p:a xmlns:p=\"u\"><b/></p:a>", "a"},
      {"", "none"},
      {"  text alone ", "none"},
      {"<?xml version=\"1.0\"?>", "none"},
      {"<!-- cut", "!Malformed"},
      {"<!DOCTYPE a><a/>", "!DoctypeRefused"},
  };
  for (const Case& c : cases) {
    Arena arena;
    Result<XmlRoot> root = readXmlRoot(arena, c.input, 8);
    const std::string got = !root.ok()     ? "!" + std::string(errorName(root.error()))
                            : root->found ? std::string(root->name.local)
                                          : "none";
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

TEST(XmlReader, SkipSubtree) {
  // Each case first reads <r> and <s> and then skips the rest of <s>.
  struct Case {
    const char* input;
    Error expected;
    const char* after;  // the input left after the skip
  };
  const Case cases[] = {
      {"<r><s><t>x</t><u/></s><after/></r>", Error::None, "<after/></r>"},
      {"<r><s></s></r>", Error::None, "</r>"},
      {"<r><s><t>", Error::Malformed, ""},
      {"<r><s><!DOCTYPE x>", Error::DoctypeRefused, ""},
  };
  for (const Case& c : cases) {
    Arena arena;
    XmlReader reader;
    initXmlReader(reader, arena, c.input, 8);
    ASSERT_TRUE(nextXmlEvent(reader).ok());
    ASSERT_TRUE(nextXmlEvent(reader).ok());
    Status skipped = skipXmlSubtree(reader);
    EXPECT_EQ(skipped.error(), c.expected) << c.input;
    if (skipped.ok()) {
      EXPECT_EQ(reader.depth, 1u);
      // A successful skip consumes through </s>: depth falls back to 1 (inside <r>) and position
      // lands just after the end tag.
      EXPECT_EQ(std::string_view(c.input).substr(reader.position), c.after);
    }
    deinitXmlReader(reader);
  }
}

TEST(XmlReader, EveryAllocationFailureIsOutOfMemory) {
  // The prefixes, the decoded references and the nested scopes give the reader several distinct
  // allocations to fail.
  const std::string doc =
      "<w:document xmlns:w=\"u\" xmlns:r=\"v\"><w:body><w:p w:a=\"&amp;\"><w:t>a&lt;b</w:t></w:p>"
      "<w:p xmlns:x=\"y\" x:b=\"1\"/></w:body></w:document>";
  const std::string expected = describeXml(doc);
  // Each run fails one later allocation. The loop ends at the first run in which the allocator
  // never failed, which must then succeed; every earlier run must end in OutOfMemory, never in a
  // different error or a crash.
  for (size_t failAt = 0;; ++failAt) {
    testing::FailingAllocator failing(static_cast<int64_t>(failAt));
    Arena arena(failing.allocator());
    XmlReader reader;
    initXmlReader(reader, arena, doc, 8);
    Error error = Error::None;
    for (;;) {
      auto e = nextXmlEvent(reader);
      if (!e.ok()) {
        error = e.error();
        break;
      }
      if (e->kind == XmlEventKind::end_of_input) break;
    }
    deinitXmlReader(reader);
    if (!failing.failed()) {
      EXPECT_EQ(error, Error::None);
      break;
    }
    EXPECT_EQ(error, Error::OutOfMemory) << "allocation " << failAt;
  }
}

TEST(XmlReader, WrittenBackReadsTheSame) {
  const char* docs[] = {
      "<w:document xmlns:w=\"u\"><w:p w:x=\"a&quot;b\">t&amp;x<![CDATA[c]]>y</w:p><e/></w:document>",
      "<a xmlns=\"d\" xmlns:p=\"\"><p:b:c p:x:y=\"1\" z=\"2\"/>\n</a>",
      "<a xml:lang=\"en\">&#x1F600;</a>",
  };
  for (const char* doc : docs) {
    auto first = recordXml(doc);
    ASSERT_EQ(first.error, Error::None) << doc;
    const std::string written = testing::writeXml(first.events);
    auto second = recordXml(written);
    ASSERT_EQ(second.error, Error::None) << written;
    // Texts are compared after merging, because the reader reports CDATA and the text around it as
    // separate events ("[x][&amp;<b>][y]" above), so the way text is split may differ while its
    // content stays the same.
    EXPECT_EQ(testing::mergedTexts(first.events), testing::mergedTexts(second.events)) << written;
  }
}

}  // namespace
}  // namespace ravlin
