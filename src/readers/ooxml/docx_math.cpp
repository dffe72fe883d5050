/*
 * Turns one Office Math element of a DOCX body (m:oMathPara or m:oMath) into TeX and adds it to
 * the open paragraph as an inline math node. readDocxMath feeds an OfficeMathTex the element's
 * start event and then every event up to its end. OfficeMathTex keeps one MathFrame per open
 * element on an explicit stack: start pushes a frame and writes any opening command, and end pops
 * it and writes the closing text. Children of a properties element write their m:val into the
 * construct two levels down instead of producing text. The TeX grows in one ByteBuffer; frames
 * record offsets into it, so empty optional arguments can be cut away and limits rewritten in
 * place by placeLimit.
 */
#include "readers/ooxml/docx_math.h"

#include <cstring>

#include "core/checked.h"
#include "document/builder.h"
#include "readers/ooxml/docx_walker.h"

namespace ravlin {

namespace {

// What a math element is to the TeX around it.
enum class MathKind : uint8_t {
  other,  // walked through: its runs still give their text
  equation,
  fraction,
  superscript,
  subscript,
  subSuperscript,
  preScript,
  radical,
  nAry,
  delimiter,
  function,
  accent,
  bar,
  groupCharacter,
  lowerLimit,
  upperLimit,
  matrix,
  matrixRow,
  equationArray,
  borderBox,
  run,
  runText,
  properties,  // m:*Pr: settings, never text
  argument,    // e, num, den, sub, sup, deg, lim, fName
};

// Which argument element a frame is; openArgument picks its prefix from it, and closeArgument
// decides from it whether the argument may be dropped.
enum class Argument : uint8_t { e, num, den, sub, sup, deg, lim, fName };

// A fraction's m:type.
enum class FractionType : uint8_t { bar, linear, noBar };

// A run's style (m:sty, m:scr, m:nor), each written as its TeX command.
enum class RunStyle : uint8_t { none, bold, doubleStruck, script, fraktur, normalText };

// The command that opens a run of `style`; its close brace ends the run.
std::string_view styleCommand(RunStyle style) {
  switch (style) {
    case RunStyle::none:
      return "";
    case RunStyle::bold:
      return "\\mathbf{";
    case RunStyle::doubleStruck:
      return "\\mathbb{";
    case RunStyle::script:
      return "\\mathcal{";
    case RunStyle::fraktur:
      return "\\mathfrak{";
    case RunStyle::normalText:
      return "\\text{";
  }
  // Reached only for a value outside the enumerators, which then opens no style.
  return "";
}

// Settings read from a construct's properties element.
enum Setting : uint8_t { kChr = 0, kEndChr = 1, kSepChr = 2, kSettingCount = 3 };

// Maps the local name of a math element to its kind. start scans kKinds in full, so a name that is
// not listed stays MathKind::other and is simply walked through.
struct KindName {
  std::string_view name;
  MathKind kind;
};

constexpr KindName kKinds[] = {
    {"oMath", MathKind::equation},
    {"f", MathKind::fraction},
    {"sSup", MathKind::superscript},
    {"sSub", MathKind::subscript},
    {"sSubSup", MathKind::subSuperscript},
    {"sPre", MathKind::preScript},
    {"rad", MathKind::radical},
    {"nary", MathKind::nAry},
    {"d", MathKind::delimiter},
    {"func", MathKind::function},
    {"acc", MathKind::accent},
    {"bar", MathKind::bar},
    {"groupChr", MathKind::groupCharacter},
    {"limLow", MathKind::lowerLimit},
    {"limUpp", MathKind::upperLimit},
    {"m", MathKind::matrix},
    {"mr", MathKind::matrixRow},
    {"eqArr", MathKind::equationArray},
    {"borderBox", MathKind::borderBox},
    {"r", MathKind::run},
    {"t", MathKind::runText},
};

struct ArgumentName {
  std::string_view name;
  Argument argument;
};

// Checked after kKinds in start, so a name found here makes the frame an argument. The names here
// do not occur in kKinds.
constexpr ArgumentName kArguments[] = {
    {"e", Argument::e},     {"num", Argument::num}, {"den", Argument::den}, {"sub", Argument::sub},
    {"sup", Argument::sup}, {"deg", Argument::deg}, {"lim", Argument::lim}, {"fName", Argument::fName},
};

struct Symbol {
  uint32_t codePoint;
  std::string_view tex;
};

// Characters TeX spells as control words, sorted by code point.
constexpr Symbol kSymbols[] = {
    {0x00AC, "\\neg"},
    {0x00B1, "\\pm"},
    {0x00B7, "\\cdot"},
    {0x00D7, "\\times"},
    {0x00F7, "\\div"},
    {0x0391, "A"},
    {0x0392, "B"},
    {0x0393, "\\Gamma"},
    {0x0394, "\\Delta"},
    {0x0395, "E"},
    {0x0396, "Z"},
    {0x0397, "H"},
    {0x0398, "\\Theta"},
    {0x0399, "I"},
    {0x039A, "K"},
    {0x039B, "\\Lambda"},
    {0x039C, "M"},
    {0x039D, "N"},
    {0x039E, "\\Xi"},
    {0x039F, "O"},
    {0x03A0, "\\Pi"},
    {0x03A1, "P"},
    {0x03A3, "\\Sigma"},
    {0x03A4, "T"},
    {0x03A5, "\\Upsilon"},
    {0x03A6, "\\Phi"},
    {0x03A7, "X"},
    {0x03A8, "\\Psi"},
    {0x03A9, "\\Omega"},
    {0x03B1, "\\alpha"},
    {0x03B2, "\\beta"},
    {0x03B3, "\\gamma"},
    {0x03B4, "\\delta"},
    {0x03B5, "\\epsilon"},
    {0x03B6, "\\zeta"},
    {0x03B7, "\\eta"},
    {0x03B8, "\\theta"},
    {0x03B9, "\\iota"},
    {0x03BA, "\\kappa"},
    {0x03BB, "\\lambda"},
    {0x03BC, "\\mu"},
    {0x03BD, "\\nu"},
    {0x03BE, "\\xi"},
    {0x03BF, "o"},
    {0x03C0, "\\pi"},
    {0x03C1, "\\rho"},
    {0x03C2, "\\varsigma"},
    {0x03C3, "\\sigma"},
    {0x03C4, "\\tau"},
    {0x03C5, "\\upsilon"},
    {0x03C6, "\\varphi"},
    {0x03C7, "\\chi"},
    {0x03C8, "\\psi"},
    {0x03C9, "\\omega"},
    {0x03D1, "\\vartheta"},
    {0x03D5, "\\phi"},
    {0x03D6, "\\varpi"},
    {0x03F5, "\\epsilon"},
    {0x2001, "\\quad"},
    {0x2003, "\\quad"},
    {0x2009, "\\,"},
    {0x2016, "\\|"},
    {0x2026, "\\ldots"},
    {0x2032, "'"},
    {0x2033, "''"},
    {0x210F, "\\hbar"},
    {0x2113, "\\ell"},
    {0x2135, "\\aleph"},
    {0x2146, "\\mathbb{d}"},
    {0x2147, "\\mathbb{e}"},
    {0x2148, "\\mathbb{i}"},
    {0x2190, "\\leftarrow"},
    {0x2191, "\\uparrow"},
    {0x2192, "\\rightarrow"},
    {0x2193, "\\downarrow"},
    {0x2194, "\\leftrightarrow"},
    {0x21A6, "\\mapsto"},
    {0x21D0, "\\Leftarrow"},
    {0x21D2, "\\Rightarrow"},
    {0x21D4, "\\Leftrightarrow"},
    {0x2200, "\\forall"},
    {0x2202, "\\partial"},
    {0x2203, "\\exists"},
    {0x2205, "\\emptyset"},
    {0x2207, "\\nabla"},
    {0x2208, "\\in"},
    {0x2209, "\\notin"},
    {0x220B, "\\ni"},
    {0x220F, "\\prod"},
    {0x2210, "\\coprod"},
    {0x2211, "\\sum"},
    {0x2212, "-"},
    {0x2213, "\\mp"},
    {0x2218, "\\circ"},
    {0x221A, "\\surd"},
    {0x221D, "\\propto"},
    {0x221E, "\\infty"},
    {0x2227, "\\land"},
    {0x2228, "\\lor"},
    {0x2229, "\\cap"},
    {0x222A, "\\cup"},
    {0x222B, "\\int"},
    {0x222C, "\\iint"},
    {0x222D, "\\iiint"},
    {0x222E, "\\oint"},
    {0x223C, "\\sim"},
    {0x2245, "\\cong"},
    {0x2248, "\\approx"},
    {0x2260, "\\neq"},
    {0x2261, "\\equiv"},
    {0x2264, "\\leq"},
    {0x2265, "\\geq"},
    {0x226A, "\\ll"},
    {0x226B, "\\gg"},
    {0x2282, "\\subset"},
    {0x2283, "\\supset"},
    {0x2286, "\\subseteq"},
    {0x2287, "\\supseteq"},
    {0x2295, "\\oplus"},
    {0x2297, "\\otimes"},
    {0x22A5, "\\perp"},
    {0x22C0, "\\bigwedge"},
    {0x22C1, "\\bigvee"},
    {0x22C2, "\\bigcap"},
    {0x22C3, "\\bigcup"},
    {0x22C5, "\\cdot"},
    {0x22EF, "\\cdots"},
    {0x2308, "\\lceil"},
    {0x2309, "\\rceil"},
    {0x230A, "\\lfloor"},
    {0x230B, "\\rfloor"},
    {0x27E8, "\\langle"},
    {0x27E9, "\\rangle"},
    {0x2A00, "\\bigodot"},
    {0x2A01, "\\bigoplus"},
    {0x2A02, "\\bigotimes"},
};

// Checked by static_assert, so an entry added out of order fails to compile. symbolTex's binary
// search needs strictly ascending code points, which also rules out duplicates.
constexpr bool symbolsSorted() {
  for (size_t i = 1; i < sizeof kSymbols / sizeof kSymbols[0]; ++i) {
    if (!(kSymbols[i - 1].codePoint < kSymbols[i].codePoint)) return false;
  }
  return true;
}
static_assert(symbolsSorted());

// Lower-bound binary search: `low` ends at the first entry not below codePoint. For 0x03B1 that
// entry matches and "\alpha" is returned. A code point with no entry gives an empty view, which
// callers read as "no control word".
std::string_view symbolTex(uint32_t codePoint) {
  size_t low = 0;
  size_t high = sizeof kSymbols / sizeof kSymbols[0];
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (kSymbols[mid].codePoint < codePoint) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // `low` can equal the table size when codePoint is above every entry, so it is checked before
  // indexing.
  if (low < sizeof kSymbols / sizeof kSymbols[0] && kSymbols[low].codePoint == codePoint) return kSymbols[low].tex;
  return {};
}

// Accents by their combining character (the attribute m:chr of m:accPr).
constexpr Symbol kAccents[] = {
    {0x0300, "\\grave"},
    {0x0301, "\\acute"},
    {0x0302, "\\widehat"},
    {0x0303, "\\widetilde"},
    {0x0304, "\\bar"},
    {0x0305, "\\bar"},
    {0x0306, "\\breve"},
    {0x0307, "\\dot"},
    {0x0308, "\\ddot"},
    {0x00AF, "\\bar"},
    {0x030C, "\\check"},
    {0x203E, "\\bar"},
    {0x20D6, "\\overleftarrow"},
    {0x20D7, "\\overrightarrow"},
    {0x20E1, "\\overleftrightarrow"},
};

// Names TeX sets upright as operators.
constexpr std::string_view kFunctions[] = {
    "arccos", "arcsin", "arctan", "arg", "cos", "cosh", "cot", "coth", "csc",  "deg",
    "det",    "dim",    "exp",    "gcd", "hom", "inf",  "ker", "lg",   "lim",  "ln",
    "log",    "max",    "min",    "sec", "sin", "sinh", "sup", "tan",  "tanh",
};

// Decodes one code point of valid UTF-8 at `at`, advancing it.
uint32_t nextCodePoint(std::string_view s, size_t& at) {
  // The length comes from the lead byte alone. For the bytes CE B1 the length is 2, and cp = (0x0E
  // << 6) | 0x31 = 0x3B1. `at` must be below s.size(), since s[at] is read first.
  const auto b0 = static_cast<uint8_t>(s[at]);
  size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  // A sequence cut short by the end of the string is decoded from the bytes that remain, so `at`
  // never passes s.size().
  if (at + length > s.size()) length = s.size() - at;
  uint32_t cp = length == 1 ? b0 : length == 2 ? b0 & 0x1F : length == 3 ? b0 & 0x0F : b0 & 0x07;
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<uint8_t>(s[at + i]) & 0x3F);
  at += length;
  return cp;
}

// Declared here because putSpelled uses it before its definition further down. It takes a
// reference because its default case returns a view of `c` itself.
std::string_view asciiTex(const char& c);

// ASCII letters only: these decide where a TeX control word ends, in put and noteCommandEnd.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether an OOXML on/off value is on ("1", "on", "true"; an absent value
// is on).
bool isOn(std::string_view v) { return v.empty() || v == "1" || v == "on" || v == "true"; }

// The state of one open element. end copies it off the stack, and properties elements write into
// it while it is still below them.
struct MathFrame {
  MathKind kind = MathKind::other;
  Argument argument = Argument::e;
  bool emitted = false;  // the construct's command is written
  bool subHidden = false;
  bool supHidden = false;
  bool top = false;          // m:pos top (bar, group character)
  FractionType fractionType = FractionType::bar;
  RunStyle style = RunStyle::none;
  bool styleOpen = false;    // its command is written; a close brace is owed
  bool upright = false;      // a run set upright, as operator names are
  uint32_t children = 0;     // arguments or rows seen
  size_t mark = 0;           // output size where an optional argument began
  size_t contentMark = 0;    // output size where its content began
  // Up to 8 bytes of each setting's m:val, cut to that length. That holds one UTF-8 character, and
  // settingLength records how much was kept.
  char settings[kSettingCount][8] = {};

  uint8_t settingLength[kSettingCount] = {};
  bool settingSet[kSettingCount] = {};
};

// Turns the events of one math element into TeX. The element's start goes
// in first, then every event up to and including its end; nesting is kept
// on an explicit stack, since it follows the input.
class OfficeMathTex {
 public:
  explicit OfficeMathTex(Arena* arena);
  OfficeMathTex(const OfficeMathTex&) = delete;
  OfficeMathTex& operator=(const OfficeMathTex&) = delete;
  ~OfficeMathTex();

  // Dispatches one XML event. A self-closing start is followed at once by end, so each pushed
  // frame is popped.
  [[nodiscard]] Status event(const XmlEvent& e);
  // The TeX so far, without leading or trailing spaces.
  std::string_view tex() const;
  // Equations (m:oMath elements) seen.
  uint32_t equations() const { return equations_; }

 private:
  [[nodiscard]] Status start(const XmlEvent& e);
  [[nodiscard]] Status end();
  [[nodiscard]] Status text(std::string_view text);
  [[nodiscard]] Status put(std::string_view text);
  [[nodiscard]] Status putSpelled(std::string_view text);
  [[nodiscard]] Status openArgument(MathFrame& parent, MathFrame& argument);
  [[nodiscard]] Status closeArgument(MathFrame& parent, const MathFrame& argument);
  void truncateTo(size_t size);
  void noteCommandEnd();
  bool inOperatorName() const;
  [[nodiscard]] Status placeLimit(const MathFrame& limit);

  // The stack of open elements, innermost at the back. MathFrame marks are offsets into out_.
  Vec<MathFrame> frames_;
  ByteBuffer out_;
  uint32_t equations_ = 0;
  // Recomputed from the output's tail after each write or truncation, by noteCommandEnd.
  bool afterCommand_ = false;  // the output ends with a control word
};

}  // namespace

// Both lists take their memory from the arena, and the destructor gives it back when
// readDocxMath's local goes out of scope.
OfficeMathTex::OfficeMathTex(Arena* arena) : frames_(arena), out_(arena) {}

OfficeMathTex::~OfficeMathTex() {
  frames_.release();
  out_.release();
}

std::string_view OfficeMathTex::tex() const {
  // Trims only the view: the spaces written around \\, \right and \begin stay in out_.
  std::string_view t = out_.view();
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

Status OfficeMathTex::put(std::string_view text) {
  if (text.empty()) return kOk;
  // A control word ends at the first non-letter: "\alpha x", not "\alphax".
  if (afterCommand_ && isLetter(text.front())) RV_TRY(out_.push(' '));
  RV_TRY(out_.append(text));
  // Taken from the output's tail rather than from `text`, because the text written may or may not
  // end in a control word.
  noteCommandEnd();
  return kOk;
}

// A character a document names in a setting (a delimiter, an operator, an
// accent): control words from the tables as they are, anything else with
// TeX's special characters escaped.
Status OfficeMathTex::putSpelled(std::string_view text) {
  // Text that starts with a backslash came from the tables (symbolTex, delimiterTex, accentTex)
  // and is written whole. Other text goes byte by byte: ASCII through asciiTex, and each byte of
  // other characters as it stands, so a multi-byte character is rebuilt in order.
  if (!text.empty() && text.front() == '\\') return put(text);
  for (const char& c : text) RV_TRY(put(static_cast<uint8_t>(c) < 0x80 ? asciiTex(c) : std::string_view(&c, 1)));
  return kOk;
}

// Steps back over trailing letters and reports a control word only when a backslash comes before
// them. "\alpha" gives true; "ab" gives false (no backslash); "\," gives false (no trailing
// letters).
void OfficeMathTex::noteCommandEnd() {
  size_t i = out_.size();
  while (i > 0 && isLetter(out_[i - 1])) --i;
  afterCommand_ = i > 0 && i < out_.size() && out_[i - 1] == '\\';
}

Status OfficeMathTex::event(const XmlEvent& e) {
  switch (e.kind) {
    case XmlEventKind::start_element:
      RV_TRY(start(e));
      return e.selfClosing ? end() : kOk;
    case XmlEventKind::end_element:
      // An end with an empty stack is ignored, so an unmatched end event cannot pop past the
      // bottom.
      return frames_.empty() ? kOk : end();
    case XmlEventKind::text:
      return text(e.text);
    default:
      return kOk;
  }
}

namespace {

// The setting slot an element of a properties element fills, or
// kSettingCount.
uint8_t settingSlot(std::string_view local) {
  // begChr shares slot kChr with chr. A delimiter reads it as its opening character, while accent,
  // n-ary and group-character constructs read chr from the same slot.
  if (local == "chr" || local == "begChr") return kChr;
  if (local == "endChr") return kEndChr;
  if (local == "sepChr") return kSepChr;
  return kSettingCount;
}

std::string_view setting(const MathFrame& f, uint8_t slot, std::string_view fallback) {
  // An unset slot gives the fallback, but a value set to an empty string gives an empty view.
  // delimiterTex turns that empty view into "." (no delimiter).
  if (!f.settingSet[slot]) return fallback;
  return {f.settings[slot], f.settingLength[slot]};
}

// A delimiter character as TeX writes it after \left or \right.
std::string_view delimiterTex(std::string_view chr, char (&buffer)[8]) {
  // "." is TeX's null delimiter after \left or \right. Braces must be escaped here, and brackets
  // are spelled as control words.
  if (chr.empty()) return ".";
  if (chr == "{") return "\\{";
  if (chr == "}") return "\\}";
  if (chr == "[") return "\\lbrack";
  if (chr == "]") return "\\rbrack";
  // A character that has no control word is copied into the caller's buffer, up to 8 bytes. The
  // result points into that buffer, so it is used before the buffer goes out of scope.
  size_t at = 0;
  const uint32_t cp = nextCodePoint(chr, at);
  if (cp == 0x2329 || cp == 0x3008) return "\\langle";
  if (cp == 0x232A || cp == 0x3009) return "\\rangle";
  const std::string_view symbol = symbolTex(cp);
  if (!symbol.empty()) return symbol;
  const size_t n = chr.size() < sizeof buffer ? chr.size() : sizeof buffer;
  std::memcpy(buffer, chr.data(), n);
  return {buffer, n};
}

// How TeX math spells an ASCII character: its special characters escaped,
// line breaks and tabs as spaces. `c` must outlive the result.
std::string_view asciiTex(const char& c) {
  switch (c) {
    case '{':
      return "\\{";
    case '}':
      return "\\}";
    case '#':
      return "\\#";
    case '%':
      return "\\%";
    case '&':
      return "\\&";
    case '$':
      return "\\$";
    case '_':
      return "\\_";
    case '^':
      return "\\hat{}";
    case '~':
      return "\\sim";
    case '\\':
      return "\\backslash";
    case '\n':
    case '\r':
    case '\t':
      return " ";
    default:
      // Returns a view of `c` itself, so `c` must be an element of a string that outlives the
      // result, as the callers pass.
      return std::string_view(&c, 1);
  }
}

// Searched linearly, because kAccents is not sorted. An absent chr gives \widehat. An unknown
// character gives an empty view, which makes openArgument write \overset with the character
// instead.
std::string_view accentTex(std::string_view chr) {
  if (chr.empty()) return "\\widehat";
  size_t at = 0;
  const uint32_t cp = nextCodePoint(chr, at);
  for (const Symbol& a : kAccents) {
    if (a.codePoint == cp) return a.tex;
  }
  return {};
}

// An absent chr gives \int. A character with no control word is returned as it stands, and
// putSpelled then writes its bytes.
std::string_view naryTex(std::string_view chr) {
  if (chr.empty()) return "\\int";
  size_t at = 0;
  const std::string_view symbol = symbolTex(nextCodePoint(chr, at));
  return symbol.empty() ? chr : symbol;
}

}  // namespace

Status OfficeMathTex::start(const XmlEvent& e) {
  const std::string_view local = e.name.local;
  MathFrame* parent = frames_.empty() ? nullptr : &frames_.back();
  MathFrame f;
  // Settings live in properties elements; nothing in them is text.
  if (parent != nullptr && parent->kind == MathKind::properties) {
    f.kind = MathKind::properties;
    MathFrame* owner = frames_.size() >= 2 ? &frames_[frames_.size() - 2] : nullptr;
    std::string_view value;
    bool hasValue = false;
    // When several val attributes appear, the last one wins.
    for (const XmlAttribute& a : e.attributes) {
      if (a.name.local == "val") {
        value = a.value;
        hasValue = true;
      }
    }
    if (owner != nullptr && isMathName(e.name)) {
      const uint8_t slot = settingSlot(local);
      // A slot element without m:val leaves the slot as it was.
      if (slot != kSettingCount && hasValue) {
        const size_t n = value.size() < sizeof owner->settings[slot] ? value.size() : sizeof owner->settings[slot];
        std::memcpy(owner->settings[slot], value.data(), n);
        owner->settingLength[slot] = static_cast<uint8_t>(n);
        owner->settingSet[slot] = true;
      } else if (local == "subHide") {
        // An absent val reads as on (isOn("") is true), so a bare m:subHide hides the lower
        // argument.
        owner->subHidden = isOn(value);
      } else if (local == "supHide") {
        owner->supHidden = isOn(value);
      } else if (local == "pos") {
        // Only "top" sets top; any other value, or none, places the bar or character below.
        owner->top = value == "top";
      } else if (local == "type") {
        owner->fractionType = value == "lin"     ? FractionType::linear
                              : value == "noBar" ? FractionType::noBar
                                                 : FractionType::bar;
      } else if (local == "sty" && owner->kind == MathKind::run) {
        // "b" and "bi" make the run bold, and "p" sets it upright so that function names become
        // control words in text. Any other value clears the style, so a later m:sty overrides an
        // earlier m:scr, while m:nor and a known m:scr override what came before.
        owner->style = value == "b" || value == "bi" ? RunStyle::bold : RunStyle::none;
        owner->upright = value == "p";
      } else if (local == "nor" && owner->kind == MathKind::run && isOn(value)) {
        owner->style = RunStyle::normalText;
      } else if (local == "scr" && owner->kind == MathKind::run) {
        owner->style = value == "double-struck" ? RunStyle::doubleStruck
                       : value == "script"        ? RunStyle::script
                       : value == "fraktur"       ? RunStyle::fraktur
                                                  : owner->style;
      }
    }
    return frames_.push(f);
  }
  if (!isMathName(e.name)) {
    // Word markup inside an equation (run properties, bookmarks): only a
    // text element of a run gives text.
    f.kind = local == "t" && parent != nullptr && parent->kind == MathKind::run ? MathKind::runText
             : local == "rPr"                                                   ? MathKind::properties
                                                                                : MathKind::other;
    return frames_.push(f);
  }
  // Names ending in "Pr" (fPr, dPr, naryPr...) are properties elements. A name of just "Pr" is
  // not.
  if (local.size() > 2 && local.substr(local.size() - 2) == "Pr") {
    f.kind = MathKind::properties;
    return frames_.push(f);
  }
  for (const KindName& k : kKinds) {
    if (k.name == local) f.kind = k.kind;
  }
  for (const ArgumentName& a : kArguments) {
    if (a.name == local) {
      f.kind = MathKind::argument;
      f.argument = a.argument;
    }
  }
  if (f.kind == MathKind::equation) {
    // Saturates rather than wraps, so a huge count stays at the maximum.
    equations_ = addSaturating(equations_, 1u);
    // The equations of one equation paragraph stand on lines of their own.
    if (out_.size() != 0) RV_TRY(put(" \\\\ "));
  }
  switch (f.kind) {
    case MathKind::preScript:
      // An empty base lets the sub and sup that come first attach to something. For example, sPre
      // with sub a, sup b and e x gives "{}_{a}^{b}{x}".
      RV_TRY(put("{}"));
      break;
    case MathKind::matrix:
      RV_TRY(put("\\begin{matrix} "));
      break;
    case MathKind::equationArray:
      RV_TRY(put("\\begin{aligned} "));
      break;
    case MathKind::matrixRow:
      // Rows after the first are preceded by a row break. The parent's children counter counts the
      // rows.
      if (parent != nullptr && parent->children++ > 0) RV_TRY(put(" \\\\ "));
      break;
    case MathKind::argument:
      // A top-level argument has no construct to write for, so it writes nothing and keeps marks
      // of 0.
      if (parent != nullptr) RV_TRY(openArgument(*parent, f));
      break;
    default:
      break;
  }
  return frames_.push(f);
}

// Writes the parent construct's command where the first argument needs it, then the argument's own
// prefix. f.mark (before the prefix) and f.contentMark (after it) let closeArgument remove an
// empty optional argument or see that no brace is owed.
Status OfficeMathTex::openArgument(MathFrame& p, MathFrame& f) {
  const Argument a = f.argument;
  std::string_view prefix = "{";
  switch (p.kind) {
    case MathKind::fraction:
      if (a == Argument::num) {
        // A linear fraction writes "{num}/{den}", noBar writes \genfrac with a zero-width rule,
        // and any other type writes \frac{num}{den}.
        prefix = p.fractionType == FractionType::linear  ? "{"
                 : p.fractionType == FractionType::noBar ? "\\genfrac{}{}{0pt}{}{"
                                                         : "\\frac{";
      }
      break;
    case MathKind::radical:
      // A degree opens "\sqrt[" and closeArgument closes it with "]" and sets emitted. If the
      // degree is empty it is cut back to its mark, emitted stays false, and e then writes \sqrt
      // itself. So an empty degree gives "\sqrt{x}" and degree 3 gives "\sqrt[3]{x}".
      if (a == Argument::deg) {
        prefix = "\\sqrt[";
      } else if (!p.emitted) {
        RV_TRY(put("\\sqrt"));
        p.emitted = true;
      }
      break;
    case MathKind::nAry:
      // The operator goes before the first argument, whichever it is, so the limits attach to it:
      // "\sum_{i}^{n}{x}". An n-ary with no arguments gets its operator in end.
      if (!p.emitted) {
        RV_TRY(putSpelled(naryTex(setting(p, kChr, {}))));
        p.emitted = true;
      }
      break;
    case MathKind::delimiter: {
      char buffer[8];
      // The first e opens \left with begChr (default "("), and each later e is preceded by sepChr
      // (default "|"). The empty prefix means no braces are owed. With e children a and b the
      // output is "\left( a | b \right)".
      if (p.children == 0) {
        RV_TRY(put("\\left"));
        RV_TRY(putSpelled(delimiterTex(setting(p, kChr, "("), buffer)));
        RV_TRY(put(" "));
      } else {
        RV_TRY(put(" "));
        RV_TRY(putSpelled(delimiterTex(setting(p, kSepChr, "|"), buffer)));
        RV_TRY(put(" "));
      }
      p.children = addSaturating(p.children, 1u);
      prefix = {};
      break;
    }
    case MathKind::function:
      // The name goes in without braces so that it reads as an operator, and the e that follows
      // gets braces: "\sin{x}".
      if (a == Argument::fName) prefix = {};
      break;
    case MathKind::accent: {
      // A known accent becomes a command that takes the argument's "{" prefix: "\hat{x}". An
      // unknown character becomes "\overset{c}" followed by "{x}".
      const std::string_view command = accentTex(setting(p, kChr, {}));
      if (command.empty()) {
        RV_TRY(put("\\overset{"));
        RV_TRY(putSpelled(setting(p, kChr, {})));
        RV_TRY(put("}"));
      } else {
        RV_TRY(put(command));
      }
      break;
    }
    case MathKind::bar:
      if (a == Argument::e) prefix = p.top ? "\\overline{" : "\\underline{";
      break;
    case MathKind::groupCharacter:
      if (a == Argument::e) {
        // A brace under (the default) or over the base; any other
        // character stands over or under it.
        const std::string_view chr = setting(p, kChr, "\u23DF");
        if (chr == "\u23DF" || chr == "\u23DE") {
          prefix = chr == "\u23DE" ? "\\overbrace{" : "\\underbrace{";
        } else {
          size_t at = 0;
          // Any other character is written by its control word if kSymbols has one, else as it
          // stands, over or under the base according to m:pos.
          const std::string_view symbol = chr.empty() ? std::string_view{} : symbolTex(nextCodePoint(chr, at));
          RV_TRY(put(p.top ? "\\overset{" : "\\underset{"));
          RV_TRY(putSpelled(symbol.empty() ? chr : symbol));
          RV_TRY(put("}"));
        }
      }
      break;
    case MathKind::matrixRow:
    case MathKind::equationArray:
      if (a == Argument::e) {
        // Cells in a matrix row are separated by "&" and equation-array rows by "\\". No braces
        // are written, so closeArgument owes none.
        if (p.children > 0) RV_TRY(put(p.kind == MathKind::matrixRow ? " & " : " \\\\ "));
        p.children = addSaturating(p.children, 1u);
        prefix = {};
      }
      break;
    case MathKind::borderBox:
      if (a == Argument::e) prefix = "\\boxed{";
      break;
    default:
      break;
  }
  // These prefixes replace whatever the parent switch chose: a lim is a superscript only under
  // limUpp, and a linear fraction's denominator follows a slash.
  switch (a) {
    case Argument::sub:
      prefix = "_{";
      break;
    case Argument::sup:
      prefix = "^{";
      break;
    case Argument::lim:
      prefix = p.kind == MathKind::upperLimit ? "^{" : "_{";
      break;
    case Argument::den:
      prefix = p.kind == MathKind::fraction && p.fractionType == FractionType::linear ? "/{" : "{";
      break;
    default:
      break;
  }
  f.mark = out_.size();
  RV_TRY(put(prefix));
  f.contentMark = out_.size();
  return kOk;
}

void OfficeMathTex::truncateTo(size_t size) {
  // The output changed, so whether it now ends in a control word has to be recomputed.
  out_.truncate(size);
  noteCommandEnd();
}

Status OfficeMathTex::closeArgument(MathFrame& p, const MathFrame& f) {
  const Argument a = f.argument;
  const bool optional = a == Argument::deg || a == Argument::sub || a == Argument::sup || a == Argument::lim;
  const bool hidden = (a == Argument::sub && p.subHidden) || (a == Argument::sup && p.supHidden);
  // An optional argument (deg, sub, sup, lim) that is hidden, or that has nothing after its
  // prefix, is cut away together with the prefix. For example, "x_{" with an empty sub becomes
  // "x". A hidden argument loses its content as well.
  if (optional && (hidden || out_.size() == f.contentMark)) {
    truncateTo(f.mark);
    return kOk;
  }
  if (a == Argument::deg && p.kind == MathKind::radical) {
    // emitted makes the e that follows write only "{", not a second \sqrt.
    p.emitted = true;
    return put("]");
  }
  if (f.contentMark == f.mark) return kOk;  // written without braces
  RV_TRY(put("}"));
  // The first base of a limLow or limUpp records where "{base}" starts and ends in the parent
  // frame, for placeLimit to rebuild it with the limit.
  if ((p.kind == MathKind::lowerLimit || p.kind == MathKind::upperLimit) && a == Argument::e && !p.emitted) {
    p.emitted = true;
    p.mark = f.mark;
    p.contentMark = out_.size();
  }
  return kOk;
}

Status OfficeMathTex::end() {
  // The frame is copied before the pop, so that it stays readable after its slot leaves the stack.
  const MathFrame f = frames_.back();
  frames_.pop();
  MathFrame* parent = frames_.empty() ? nullptr : &frames_.back();
  char buffer[8];
  switch (f.kind) {
    case MathKind::argument:
      return parent == nullptr ? kOk : closeArgument(*parent, f);
    case MathKind::delimiter:
      // A delimiter with no e children still writes its \left, so that \right has a partner:
      // "\left( \right)".
      if (f.children == 0) {
        RV_TRY(put("\\left"));
        RV_TRY(putSpelled(delimiterTex(setting(f, kChr, "("), buffer)));
      }
      RV_TRY(put(" \\right"));
      return putSpelled(delimiterTex(setting(f, kEndChr, ")"), buffer));
    case MathKind::nAry:
      return f.emitted ? kOk : putSpelled(naryTex(setting(f, kChr, {})));
    case MathKind::lowerLimit:
    case MathKind::upperLimit:
      return placeLimit(f);
    case MathKind::matrix:
      return put(" \\end{matrix}");
    case MathKind::equationArray:
      return put(" \\end{aligned}");
    case MathKind::run:
      // Closes the style brace that text opened at the run's first text.
      return f.styleOpen ? put("}") : kOk;
    default:
      return kOk;
  }
}

// A limit was written after its base, "{base}_{limit}": an operator keeps
// that form without the braces ("\\lim_{n}"), anything else becomes
// "\\underset{limit}{base}" (or \\overset).
Status OfficeMathTex::placeLimit(const MathFrame& f) {
  if (!f.emitted || f.contentMark + 3 > out_.size() || out_[f.contentMark + 1] != '{') return kOk;
  const std::string_view all = out_.view();
  const std::string_view base = all.substr(f.mark + 1, f.contentMark - f.mark - 2);
  const std::string_view limit = all.substr(f.contentMark + 2, all.size() - f.contentMark - 3);
  bool operatorName = false;
  // The base counts as an operator only if it is exactly a backslash plus a function name. For
  // example, "{\lim}_{n}" becomes "\lim_{n}".
  for (std::string_view name : kFunctions) {
    if (base.size() == name.size() + 1 && base[0] == '\\' && base.substr(1) == name) operatorName = true;
  }
  // The rebuilt text goes into its own buffer because base and limit are views into out_, which is
  // truncated before the append.
  ByteBuffer rebuilt(out_.arena());
  Status status = kOk;
  // A brace set as a limit is how some writers spell an under- or overbrace.
  const bool under = f.kind == MathKind::lowerLimit;
  const bool brace = limit == (under ? "\u23DF" : "\u23DE") || limit == (under ? "\uFE38" : "\uFE37");
  if (brace) {
    status = rebuilt.append(under ? "\\underbrace{" : "\\overbrace{");
    if (status.ok()) status = rebuilt.append(base);
    if (status.ok()) status = rebuilt.push('}');
  } else if (operatorName) {
    status = rebuilt.append(base);
    if (status.ok()) status = rebuilt.append(f.kind == MathKind::lowerLimit ? "_{" : "^{");
  } else {
    status = rebuilt.append(f.kind == MathKind::lowerLimit ? "\\underset{" : "\\overset{");
  }
  if (!brace) {
    if (status.ok()) status = rebuilt.append(limit);
    if (status.ok() && !operatorName) status = rebuilt.append("}{");
    if (status.ok() && !operatorName) status = rebuilt.append(base);
    if (status.ok()) status = rebuilt.push('}');
  }
  if (status.ok()) {
    out_.truncate(f.mark);
    status = out_.append(rebuilt.view());
    noteCommandEnd();
  }
  // The temporary buffer is given back on both success and failure, and its status is returned.
  rebuilt.release();
  return status;
}

// Whether text at the top of the stack names an operator: in a function's
// name, or under or over a limit.
bool OfficeMathTex::inOperatorName() const {
  // Looks down to the nearest argument frame, skipping runs and text. An fName gives true; an e
  // directly under limLow or limUpp gives true; any other argument gives false.
  for (size_t i = frames_.size(); i > 0; --i) {
    const MathFrame& f = frames_[i - 1];
    if (f.kind != MathKind::argument) continue;
    if (f.argument == Argument::fName) return true;
    if (f.argument != Argument::e || i < 2) return false;
    const MathKind owner = frames_[i - 2].kind;
    return owner == MathKind::lowerLimit || owner == MathKind::upperLimit;
  }
  return false;
}

Status OfficeMathTex::text(std::string_view text) {
  // Only text directly in a run's t element is written, so text in properties, bookmarks and
  // similar markup is dropped.
  if (frames_.empty() || frames_.back().kind != MathKind::runText || text.empty()) return kOk;
  bool upright = false;
  if (frames_.size() >= 2) {
    // The frame below the t is the run that holds its style. The style command opens at the run's
    // first text, and end closes it.
    MathFrame& run = frames_[frames_.size() - 2];
    upright = run.kind == MathKind::run && run.upright;
    if (run.kind == MathKind::run && run.style != RunStyle::none && !run.styleOpen) {
      RV_TRY(put(styleCommand(run.style)));
      run.styleOpen = true;
    }
  }
  if (upright || inOperatorName()) {
    for (std::string_view name : kFunctions) {
      // Only the whole text is compared: "sin" becomes "\sin", but "sinx" does not match. The
      // 8-byte command buffer holds the backslash plus the longest name, "arccos".
      if (name == text) {
        char command[8] = {'\\'};
        std::memcpy(command + 1, name.data(), name.size());
        return put(std::string_view(command, name.size() + 1));
      }
    }
  }
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (static_cast<uint8_t>(c) < 0x80) {
      ++at;
      // The reference passed is into `text`, which outlives the put, as asciiTex requires.
      const std::string_view spelled = asciiTex(text[at - 1]);
      RV_TRY(put(spelled));
      continue;
    }
    const size_t begin = at;
    const uint32_t cp = nextCodePoint(text, at);
    char ascii = 0;
    if (cp >= 0x1D400 && cp <= 0x1D6A3) {
      // Mathematical letters: styled copies of A-Z and a-z.
      const uint32_t i = (cp - 0x1D400) % 52;
      // The offset taken modulo 52 gives the letter. For example, 0x1D41A has offset 26 and gives
      // 'a', and 0x1D434 has offset 52 and gives 'A'.
      ascii = static_cast<char>(i < 26 ? 'A' + i : 'a' + (i - 26));
    } else if (cp >= 0x1D7CE && cp <= 0x1D7FF) {
      // The offset from 0x1D7CE, taken modulo 10, gives the digit.
      ascii = static_cast<char>('0' + (cp - 0x1D7CE) % 10);
    }
    if (ascii != 0) {
      RV_TRY(put(std::string_view(&ascii, 1)));
      continue;
    }
    const std::string_view symbol = symbolTex(cp);
    // A character with no control word is written as its original UTF-8 bytes.
    RV_TRY(put(symbol.empty() ? text.substr(begin, at - begin) : symbol));
  }
  return kOk;
}

Status readDocxMath(DocxBodyWalker& w, const XmlEvent& start) {
  // An m:oMathPara is stored as display math; anything else is stored as inline math.
  const bool display = start.name.local == "oMathPara";
  OfficeMathTex tex(w.arena);
  RV_TRY(tex.event(start));
  if (!start.selfClosing) {
    // The depth after the start tag: the element's own end takes the reader below it, which ends
    // the loop. The end of input ends it too.
    const uint32_t depth = w.reader->depth;
    for (;;) {
      RV_TRY_ASSIGN(XmlEvent e, nextDocxEvent(w));
      if (e.kind == XmlEventKind::end_of_input) break;
      RV_TRY(tex.event(e));
      if (e.kind == XmlEventKind::end_element && w.reader->depth < depth) break;
    }
  }
  // An element that held no m:oMath still counts as one equation.
  const uint32_t equations = tex.equations() == 0 ? 1 : tex.equations();
  // With no open paragraph, no TeX, or inside a field instruction, the equations are counted in
  // `equations` but not written. The written ones are counted in equationsAsTex.
  if (!w.paragraphOpen || tex.tex().empty() || w.fieldState == FieldState::instruction) {
    w.counters.equations = addSaturating(w.counters.equations, equations);
    return kOk;
  }
  // The open run formats are closed before the math node is appended to the paragraph.
  closeDocxRunFormats(w);
  DocumentBuilder& b = *w.input->builder;
  RV_TRY_ASSIGN(const TextRef text, storeText(b, tex.tex()));
  RV_TRY_ASSIGN(
      const uint32_t record,
      pushNodeRecord(b, b.document->mathRecords,
                     MathRecord{text, display ? MathDisplay::display : MathDisplay::inline_math}));
  RV_TRY(appendInlineNode(b, InlineKind::math, record, 1).status());
  b.textRun = TextRunState::boundary;
  w.counters.equationsAsTex = addSaturating(w.counters.equationsAsTex, equations);
  return kOk;
}

}  // namespace ravlin
